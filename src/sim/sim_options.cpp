#include "sim/sim_options.h"

#include <charconv>
#include <limits>

const char* const kSimUsage =
    "Usage: tq615sim [OPTIONS] [-- COMMAND [ARGS...]]\n"
    "\n"
    "Stands in for the TQ615 driver: publishes the control block \"TQ615\", carries\n"
    "out the requests written into it like a radio, and makes it look alive.\n"
    "With -- COMMAND it runs COMMAND in this terminal beside the block; when COMMAND\n"
    "ends it removes the block and exits with COMMAND's exit code.\n"
    "\n"
    "Options (a value may also follow an equals sign: --latency=50):\n"
    "  --latency MS      carry out a request MS milliseconds after seeing it (150)\n"
    "  --band LOW-HIGH   a band in kHz the radio can tune; repeatable; the first one\n"
    "                    replaces the default 144000-148000 and 430000-440000\n"
    "  --static          no signal: the level and the indicators stay zero\n"
    "  --log FILE        append the requests seen to FILE instead of standard error;\n"
    "                    with -- COMMAND they are logged only when this is given\n"
    "  --replace         first remove a block of the same name that no running\n"
    "                    program holds, as one left by a killed tq615sim; one in\n"
    "                    use is left alone, and its holders named. Windows removes\n"
    "                    a block only with the last program that holds it\n"
    "  --layout N        publish layout version N instead of 4\n"
    "  --size BYTES      publish a block of BYTES bytes instead of 4096; one shorter\n"
    "                    than 314 bytes holds nothing but the version\n"
    "  --seconds N       end by itself after N seconds\n"
    "  -h, --help        show this and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Exit codes: 0 when stopped or done; 1 for a bad option, a name already taken\n"
    "or a block that cannot be created; 127 when COMMAND cannot be started;\n"
    "otherwise COMMAND's own (128 + the signal when a signal ended it).\n";

// TQ615_VERSION must be a string literal defined at build time, because it is joined to the
// literals around it.
const char* const kSimVersion = "tq615sim " TQ615_VERSION "\n";

namespace {

inline constexpr long long kMaxLatencyMs = 60000;
inline constexpr long long kMaxBlockSize = 1 << 20;
inline constexpr long long kMaxSeconds = 1000000;
// The largest kHz value that can be multiplied by 1000 and still fit in uint32_t.
inline constexpr long long kMaxBandKhz = std::numeric_limits<std::uint32_t>::max() / 1000;

// The whole text as a number from `low` to `high`, or none.
std::optional<long long> number(const std::string& text, long long low, long long high) {
  long long value = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts a leading minus but no plus sign or spaces, so "+5" and " 5" fail. A value
  // too large for long long reports an error instead of wrapping. Trailing text, as in "5ms",
  // leaves stop short of end and fails.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<Band> band(const std::string& text) {
  // Splits at the first dash, so a text that begins with a dash has an empty low part and fails.
  // "144000-148000" gives 144000000-148000000 Hz, and a low equal to the high is allowed.
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto low = number(text.substr(0, dash), 0, kMaxBandKhz);
  const auto high = number(text.substr(dash + 1), 0, kMaxBandKhz);
  if (!low || !high || *low > *high) return std::nullopt;
  return Band{static_cast<std::uint32_t>(*low * 1000), static_cast<std::uint32_t>(*high * 1000)};
}

ParsedSimOptions failure(std::string message) {
  return {std::nullopt, std::move(message)};
}

ParsedSimOptions outOfRange(const std::string& name, const char* unit, long long low,
                            long long high, const std::string& value) {
  return failure(name + " wants " + unit + " from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not \"" + value + "\"");
}

}  // namespace

ParsedSimOptions parseSimOptions(const std::vector<std::string>& args) {
  SimOptions options;
  bool ownBands = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Every word after "--" belongs to the command, even one that looks like an option, and
      // parsing ends here.
      options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      if (options.command.empty()) return failure("nothing follows --: name the command to run");
      break;
    }
    // Only the text before the first '=' is compared as the name: "--latency=50" gives "--latency"
    // with "50". "--log=" still counts as an attached value, an empty one.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    std::optional<std::string> attached;
    if (equals != std::string::npos) attached = arg.substr(equals + 1);

    // A flag may be repeated without harm. --help and --version do not stop the parse, so a bad
    // option after them still fails.
    if (name == "--replace" || name == "--static" || name == "--help" || name == "-h" ||
        name == "--version") {
      if (attached) return failure(name + " takes no value");
      if (name == "--replace") options.replace = true;
      if (name == "--static") options.radio.animated = false;
      if (name == "--help" || name == "-h") options.help = true;
      if (name == "--version") options.showVersion = true;
      continue;
    }
    if (name != "--latency" && name != "--band" && name != "--log" && name != "--layout" &&
        name != "--size" && name != "--seconds") {
      // The only short form accepted is -h. A word that does not start with '-' is a stray
      // argument here.
      if (arg.starts_with("-")) return failure("unknown option \"" + arg + "\"");
      return failure("unexpected argument \"" + arg + "\"; a command to run goes after --");
    }
    if (!attached && i + 1 == args.size()) return failure(name + " needs a value");
    // A value in the next argument is taken as it is, even when it starts with '-': "--log
    // --static" logs to a file named "--static".
    const std::string value = attached ? *attached : args[++i];

    if (name == "--latency") {
      const auto ms = number(value, 0, kMaxLatencyMs);
      if (!ms) return outOfRange(name, "milliseconds", 0, kMaxLatencyMs, value);
      options.radio.latencyMs = static_cast<int>(*ms);
    } else if (name == "--band") {
      const auto parsed = band(value);
      if (!parsed) {
        return failure("--band wants LOW-HIGH in kHz, as in 144000-148000, not \"" + value + "\"");
      }
      // The first --band drops the defaults and each later one adds a band, so two --band options
      // leave exactly those two bands. Bands may overlap or repeat.
      if (!ownBands) options.radio.bands.clear();
      ownBands = true;
      options.radio.bands.push_back(*parsed);
    } else if (name == "--log") {
      if (value.empty()) return failure("--log needs a file name");
      options.logFile = value;
    } else if (name == "--layout") {
      // The layout may be any int32_t value, negative included.
      constexpr long long kLowest = std::numeric_limits<std::int32_t>::min();
      constexpr long long kHighest = std::numeric_limits<std::int32_t>::max();
      const auto layout = number(value, kLowest, kHighest);
      if (!layout) return outOfRange(name, "a whole number", kLowest, kHighest, value);
      options.layout = static_cast<std::int32_t>(*layout);
    } else if (name == "--size") {
      // Zero passes; the upper limit is 1 << 20, which is 1048576 bytes.
      const auto size = number(value, 0, kMaxBlockSize);
      if (!size) return outOfRange(name, "bytes", 0, kMaxBlockSize, value);
      options.size = static_cast<std::size_t>(*size);
    } else {
      // This branch is reached only by --seconds, the one name left after the check above. Zero is
      // refused, so the shortest run is one second.
      const auto seconds = number(value, 1, kMaxSeconds);
      if (!seconds) return outOfRange(name, "seconds", 1, kMaxSeconds, value);
      options.seconds = static_cast<int>(*seconds);
    }
  }
  // For an option given more than once, the last value wins, except --band, which adds a band each
  // time.
  return {options, ""};
}
