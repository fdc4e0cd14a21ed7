// Throws arbitrary input at everything outside input reaches: the controller's
// command line, the driver's block and the keys (as a terminal's bytes and as
// console key codes), and the stand-in's options and the requests it reads.
//
// An input is the block's first kWatchedBytes, then the rest: split at NUL
// bytes it is the command line of both programs, and whole it is the keys,
// where a newline stands for a pause before it. Beside crashes and sanitizer
// reports, a broken rule below is a finding too.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ctl/command_line.h"
#include "ctl/key_decoder.h"
#include "ctl/monitor.h"
#include "ctl/status_line.h"
#include "shared/key_commands.h"
#include "sim/radio_model.h"
#include "sim/sim_options.h"

namespace {

void require(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "rule broken: %s\n", rule);
  std::abort();
}

bool onLadder(std::int64_t shift) {
  return std::find(kShiftLadder.begin(), kShiftLadder.end(), shift) != kShiftLadder.end();
}

bool isCode(std::int32_t code) {
  return code >= 1 && code <= 3;  // the mode and the power codes alike
}

using WatchedBytes = std::array<unsigned char, kWatchedBytes>;

WatchedBytes watchedBytes(const ControlBlock& block) {
  const auto* bytes = reinterpret_cast<const volatile unsigned char*>(&block);
  WatchedBytes copy;
  for (std::size_t i = 0; i < kWatchedBytes; ++i) copy[i] = bytes[i];
  return copy;
}

void parseControllerCommandLine(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tq615ctl"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const ParsedCommandLine parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  require(int{parsed.request.has_value()} + int{!parsed.message.empty()} + int{parsed.help} == 1,
          "a command line gives a request, a message or the usage, and only one");
  if (!parsed.request) return;
  const StartRequest& request = *parsed.request;
  require(request.frequencyKhz.value_or(0) <= 999999, "six digits of kilohertz at most");
  require(onLadder(request.shiftHz), "the start shift is on the ladder");
  require(isCode(request.modeCode.value_or(ModeFsk)), "the start mode is a mode code");
}

void drawStatusLine(const ControlBlock& block) {
  const std::string line = formatStatusLine(block);
  require(line.size() >= 2 + 72 && line.front() == '\r' && line.back() == '\r',
          "the status line is framed by carriage returns");
  require(line.find_first_of("\r\n", 1) == line.size() - 1,
          "the status line stays on one line, so the next one overwrites it");
}

std::deque<int> decodeKeys(const std::string& bytes) {
  KeyDecoder decoder;
  std::deque<int> keys;
  const auto take = [&] {
    while (decoder.hasKey()) {
      const int code = decoder.takeKey();
      keys.push_back(code);
      if (code == 0x00 || code == 0xE0) {
        require(decoder.hasKey(), "a key prefix comes with its second code");
        keys.push_back(decoder.takeKey());
      } else {
        require(code > 0x00 && code < 0x80, "a key of its own is ASCII");
      }
    }
  };
  for (const char byte : bytes) {
    if (byte == '\n') decoder.timeOut();
    decoder.feed(static_cast<unsigned char>(byte));
    take();
  }
  decoder.timeOut();
  take();
  return keys;
}

// The keys as the monitor loop carries them out: they may change the request
// fields, and nothing else but the level that the pauses move.
void carryOutKeys(ControlBlock& block, std::deque<int> keys) {
  const WatchedBytes before = watchedBytes(block);
  MonitorState state;
  const Console console{
      [&] { return !keys.empty(); },
      [&] {
        const int key = keys.front();
        keys.pop_front();
        return key;
      },
      [](const std::string&) {},
      [&](int) { block.level = static_cast<std::uint8_t>(block.level + 1); },
  };
  while (!keys.empty() && monitorPass(block, state, console) == PassEnd::Continue) {
  }
  const WatchedBytes after = watchedBytes(block);
  const auto isRequest = [](std::size_t offset) {
    return (offset >= offsetof(ControlBlock, setFrequency) &&
            offset < offsetof(ControlBlock, unused8)) ||
           (offset >= offsetof(ControlBlock, setShift) &&
            offset < offsetof(ControlBlock, unused16)) ||
           (offset >= offsetof(ControlBlock, setMode) && offset < offsetof(ControlBlock, unused28));
  };
  for (std::size_t offset = 0; offset < kWatchedBytes; ++offset) {
    require(before[offset] == after[offset] || isRequest(offset) ||
                offset == offsetof(ControlBlock, level),
            "keys write the request fields only");
  }
}

// The stand-in with its options, carrying out whatever the requests ask.
void runStandIn(const std::vector<std::string>& args, const ControlBlock& requests) {
  const ParsedSimOptions parsed = parseSimOptions(args);
  require(parsed.options.has_value() == parsed.error.empty(),
          "the stand-in's options are either taken or refused with a reason");
  if (!parsed.options) return;
  const RadioSettings& settings = parsed.options->radio;
  for (const Band& band : settings.bands) require(band.lowHz <= band.highHz, "a band has an order");

  ControlBlock block{};
  Radio radio = startRadio(block, parsed.options->layout, settings, 0);
  block.setFrequency = requests.setFrequency;
  block.setShift = requests.setShift;
  block.setMode = requests.setMode;
  block.setPower = requests.setPower;
  for (const std::int64_t nowMs : {0, settings.latencyMs, settings.latencyMs + 5000}) {
    for (const RequestEvent& event : step(radio, block, nowMs)) {
      require(describe(event).find('\n') == std::string::npos, "a log line is one line");
    }
  }
  const std::uint32_t frequency = block.frequency;
  require(frequency == kStartFrequencyHz ||
              std::any_of(settings.bands.begin(), settings.bands.end(),
                          [&](const Band& band) {
                            return band.lowHz <= frequency && frequency <= band.highHz;
                          }),
          "the radio tunes only within its bands");
  require(onLadder(block.shift) && isCode(block.mode) && isCode(block.power),
          "the radio carries out only what it can");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ControlBlock block{};
  std::memcpy(&block, data, std::min(size, kWatchedBytes));
  const std::string rest =
      size > kWatchedBytes
          ? std::string(reinterpret_cast<const char*>(data) + kWatchedBytes, size - kWatchedBytes)
          : std::string();

  std::vector<std::string> args;
  if (!rest.empty()) {
    for (std::size_t start = 0, end; start <= rest.size(); start = end + 1) {
      end = std::min(rest.find('\0', start), rest.size());
      args.push_back(rest.substr(start, end - start));
    }
  }
  parseControllerCommandLine(args);
  runStandIn(args, block);

  drawStatusLine(block);
  std::deque<int> keys = decodeKeys(rest);
  // The same bytes as a Windows console's key codes, as piped input is taken.
  for (const char byte : rest) keys.push_back(static_cast<unsigned char>(byte));
  carryOutKeys(block, std::move(keys));
  return 0;
}
