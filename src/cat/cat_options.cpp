/*
 * Turns tq615cat's arguments, without the program name, into CatOptions or a one-line error. Each
 * argument is the device, the "--" that ends options, a shared option handled by takeCommonOption,
 * or -s/--pty with a value attached or in the next argument. After the loop, help or version skip
 * the line checks; otherwise exactly one of a device and a --pty link must be given.
 */
#include "cat/cat_options.h"

#include <algorithm>
#include <charconv>

// The speeds listed here are those in kSerialSpeeds and are spelled out again in the speed error
// below.
const char* const kCatUsage =
    "Usage: tq615cat [-s BAUD] [-v]... DEVICE\n"
    "       tq615cat [-v]... --pty LINK\n"
    "\n"
    "Serves the TQ615 radio on a serial line as a Kenwood TS-2000, for every\n"
    "program that controls a radio by its CAT commands (Hamlib's model 2014), through\n"
    "the control block \"TQ615\" that the radio's driver publishes.\n"
    "\n"
    "  DEVICE              the serial device to serve: /dev/ttyUSB0; on Windows\n"
    "                      COM5, one end of a null-modem pair\n"
    "      --pty LINK      on Linux, a new pseudo-terminal instead, with LINK made\n"
    "                      a symbolic link to it: programs open LINK as their port\n"
    "  -s, --speed BAUD    the line's speed: 1200, 2400, 4800, 9600 (the default),\n"
    "                      19200, 38400, 57600 or 115200; always 8N1, no handshake\n"
    "  -v, --verbose       say more on standard error; twice: every command\n"
    "  -h, --help          show this and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Options and DEVICE may come in any order; a long option's value may also\n"
    "follow an equals sign. Exit codes: 0 when stopped; 1 for a bad option or a\n"
    "device it cannot open.\n";

// Adjacent string literals are joined at compile time, so TQ615_VERSION must expand to a string
// literal.
const char* const kCatVersion = "tq615cat " TQ615_VERSION "\n";

namespace {

// An empty options field marks failure; the message explains why.
ParsedCatOptions failure(std::string message) {
  return {std::nullopt, std::move(message)};
}

// The whole text must be digits naming a speed in kSerialSpeeds: "9600" gives 9600, while "9600x"
// (stops early), "+9600" (no digits read) and "300" (not listed) give nullopt.
std::optional<int> speed(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end ||
      std::find(kSerialSpeeds.begin(), kSerialSpeeds.end(), value) == kSerialSpeeds.end()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

ParsedCatOptions parseCatOptions(const std::vector<std::string>& args) {
  CatOptions options;
  std::optional<std::string> device;
  std::optional<std::string> link;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and everything after "--" count as the device, and a second device fails instead
    // of replacing the first.
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      if (device) return failure("unexpected argument \"" + arg + "\": one device at a time");
      device = arg;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "-s9600" and "-vv" as getopt reads them; "--speed=9600" as well as "--speed 9600".
    const OptionWord word = readOptionWord(arg);
    std::string why;
    // Yes means a shared option was taken; Refused fails with the reason left in why; otherwise
    // the option must be one of this tool's own.
    const Taken taken = takeCommonOption(word, args, i, options, why);
    if (taken == Taken::Refused) return failure(why);
    if (taken == Taken::Yes) continue;
    const std::string& name = word.name;
    const std::optional<std::string>& attached = word.attached;
    const bool isSpeed = name == "-s" || name == "--speed";
    if (!isSpeed && name != "--pty") return failure("unknown option \"" + arg + "\"");
    // A value in the next argument is taken whatever it holds, so "-s -v" reads "-v" as the speed
    // and fails.
    if (!attached && i + 1 == args.size()) return failure("option \"" + name + "\" needs a value");
    const std::string value = attached ? *attached : args[++i];
    if (isSpeed) {
      const std::optional<int> baud = speed(value);
      if (!baud) {
        return failure("option \"" + name +
                       "\" wants 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200, not \"" +
                       value + "\"");
      }
      options.speed = *baud;
    } else {
      if (value.empty()) return failure("option \"" + name + "\" needs a path for its link");
      // A repeated --pty fails, while a repeated -s keeps the last speed.
      if (link) return failure("option \"" + name + "\" given twice");
      link = value;
    }
  }
  // Help and version succeed before any line check, so "-h" alone returns options with an empty
  // device.
  if (options.help || options.showVersion) return {options, ""};
  if (device && link) {
    return failure("a device \"" + *device + "\" and --pty together: serve one line at a time");
  }
  if (!device && !link) return failure("no line to serve: give a DEVICE or --pty LINK");
  // With --pty, device holds the path for the link, not a serial device.
  options.pty = link.has_value();
  options.device = link ? *link : *device;
  return {options, ""};
}
