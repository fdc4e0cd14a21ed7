/*
 * Turns argv into a StartRequest, reading left to right. Each argument is lowered and stripped of
 * a leading '-' or '/' and of '=' or ':', then chosen by its first remaining character. A digit
 * hands the text to parseFrequency, which fills frequencyKhz and picks shiftHz from kShiftLadder.
 * Later arguments overwrite earlier ones.
 */
#include "ctl/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

#include "shared/control_block.h"
#include "shared/key_commands.h"

const char* const kControllerUsage =
    "Usage: tq615ctl [FREQUENCY[SIGNS]] [a|f|t] [p[=N]]\n"
    "       tq615ctl --help\n"
    "\n"
    "Sets and watches a TQ615 radio through the control block \"TQ615\" that its\n"
    "driver publishes: writes the settings given here into it as requests, shows\n"
    "the radio on one status line and takes single keys as commands.\n"
    "\n"
    "Arguments (each may have - or / before it and = or : after its letter, and\n"
    "case does not matter):\n"
    "  FREQUENCY[SIGNS]  the frequency in kHz, up to six digits from the hundreds\n"
    "                    of MHz down: 438125 is 438.125 MHz, 44 is 440.000 MHz;\n"
    "                    signs after it pick the shift: + 1.6, ++ 7.6, +++ 9.4 MHz,\n"
    "                    and -, --, --- the same downwards\n"
    "  a, f, t           the mode: AFSK, FSK or FM\n"
    "  p[=N]             takes a number and sets nothing\n"
    "  --help            show this and exit\n"
    "\n"
    "Keys: f a t the mode, l m h the power, Up and Down 25 kHz, Right and Left\n"
    "1 MHz, Page Up and Page Down the shift, Esc quits.\n"
    "\n"
    "Exit codes: 0 after Esc; 1 for an unknown option, no driver or a block it\n"
    "cannot use.\n";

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
  // Each digit takes a tenth of the weight before it: "4386" gives 400000 + 30000 + 8000 + 600 =
  // 438600 kHz. Digits past the sixth are stepped over but add nothing.
  std::uint32_t weight = 100000;
  for (int k = 0; isDigit(*text); ++k, ++text) {
    // Reset only when a digit is present, so a second frequency replaces the first instead of
    // adding to it.
    if (k == 0) request.frequencyKhz = 0;
    if (k < kFrequencyDigits) {
      *request.frequencyKhz += static_cast<std::uint32_t>(*text - '0') * weight;
      weight /= 10;
    }
  }
  // Signs are counted over the whole rest of the text and other characters are ignored, so
  // "438650--" gives -2.
  long signs = 0;
  for (; *text != '\0'; ++text) {
    if (*text == '+') ++signs;
    if (*text == '-') --signs;
  }
  // More signs than the ladder has steps take its outermost value.
  constexpr long kSteps = static_cast<long>(kShiftLadder.size() / 2);  // on each side of zero
  // With no signs the index is kSteps, the middle of the ladder.
  request.shiftHz =
      kShiftLadder[static_cast<std::size_t>(kSteps + std::clamp(signs, -kSteps, kSteps))];
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const argv[]) {
  StartRequest request;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Written just so: the letters' conventions would make it an 'h'.
    if (std::strcmp(arg, "--help") == 0) return {std::nullopt, true, {}};
    int option = lower(arg[0]);
    // An empty argument leaves option at 0, which ends in the unknown-option case.
    const char* value = arg[0] == '\0' ? arg : arg + 1;
    if (option == '-' || option == '/') {
      option = lower(arg[1]);
      // A bare "-" or "/" leaves value on its terminating NUL.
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
        // Settings read from earlier arguments are dropped with the request.
        return {std::nullopt, false, std::string("Unknown option \"") + arg + "\""};
    }
  }
  // With no arguments, every optional field is empty and shiftHz stays 0.
  return {request, false, {}};
}
