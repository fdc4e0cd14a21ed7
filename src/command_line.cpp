#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "control_block.h"
#include "key_commands.h"

namespace {

inline constexpr int kFrequencyDigits = 6;  // 100 MHz down to 1 kHz

int lower(char c) {
  return std::tolower(static_cast<unsigned char>(c));
}
bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads "438125", "4386", "438650--" and the like from `text` into `request`.
void parseFrequency(const char* text, StartRequest& request) {
  std::uint32_t weight = 100000;
  for (int k = 0; isDigit(*text); ++k, ++text) {
    if (k == 0) request.frequencyKhz = 0;
    if (k < kFrequencyDigits) {
      *request.frequencyKhz += static_cast<std::uint32_t>(*text - '0') * weight;
      weight /= 10;
    }
  }
  long signs = 0;
  for (; *text != '\0'; ++text) {
    if (*text == '+') ++signs;
    if (*text == '-') --signs;
  }
  // More signs than the ladder has steps take its outermost value.
  constexpr long kSteps = static_cast<long>(kShiftLadder.size() / 2);  // on each side of zero
  request.shiftHz =
      kShiftLadder[static_cast<std::size_t>(kSteps + std::clamp(signs, -kSteps, kSteps))];
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const argv[]) {
  StartRequest request;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    int option = lower(arg[0]);
    const char* value = arg[0] == '\0' ? arg : arg + 1;
    if (option == '-' || option == '/') {
      option = lower(arg[1]);
      value = arg[1] == '\0' ? arg + 1 : arg + 2;
    }
    const bool separated = *value == '=' || *value == ':';
    if (separated) ++value;

    if (std::isdigit(option)) {
      // Without a separator the digits begin at the option character itself.
      parseFrequency(value - 1, request);
      continue;
    }
    switch (option) {
      case 'a':
        request.modeCode = ModeAfsk;
        break;
      case 'f':
        request.modeCode = ModeFsk;
        break;
      case 't':
        request.modeCode = ModeFm;
        break;
      case 'p':
        break;  // takes a number that sets nothing
      default:
        return {std::nullopt, std::string("Unknown option \"") + arg + "\""};
    }
  }
  return {request, {}};
}
