// Feeds arbitrary input everywhere outside input reaches: the command line,
// the driver's block, and the keys, in the terminal's bytes and as key codes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "key_commands.h"
#include "key_decoder.h"
#include "monitor.h"
#include "status_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first kWatchedBytes are the block; the rest is both arguments and keys.
  ControlBlock block{};
  std::memcpy(&block, data, std::min(size, kWatchedBytes));
  const std::string rest =
      size > kWatchedBytes
          ? std::string(reinterpret_cast<const char*>(data) + kWatchedBytes, size - kWatchedBytes)
          : std::string();

  std::vector<std::string> args{"tq615ctl"};
  for (std::size_t start = 0, end; start <= rest.size(); start = end + 1) {
    end = std::min(rest.find('\0', start), rest.size());
    args.push_back(rest.substr(start, end - start));
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  parseCommandLine(static_cast<int>(argv.size()), argv.data());

  formatStatusLine(block);

  KeyDecoder decoder;
  std::vector<int> keys;
  for (char byte : rest) {
    decoder.feed(static_cast<unsigned char>(byte));
    if (byte == '\n') decoder.timeOut();
    while (decoder.hasKey()) keys.push_back(decoder.takeKey());
  }
  for (char byte : rest) keys.push_back(static_cast<unsigned char>(byte));

  MonitorState state;
  const Console console{
      [&] { return !keys.empty(); },
      [&] {
        const int key = keys.back();
        keys.pop_back();
        return key;
      },
      [](const std::string&) {},
      [&](int) { block.level = static_cast<std::uint8_t>(block.level + 1); },
  };
  while (!keys.empty() && monitorPass(block, state, console) == PassEnd::Continue) {
  }
  return 0;
}
