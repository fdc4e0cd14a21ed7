/*
 * Parses the bridge's arguments into RigdOptions, alongside the usage and version texts. Each
 * argument is split by readOptionWord and offered first to takeCommonOption; only what it does not
 * take is checked as an address or port option. The first problem ends parsing with no options and
 * a one-line reason, and an option given twice keeps its last value.
 */
#include "rigd/rigd_options.h"

const char* const kRigdUsage =
    "Usage: tq615rigd [-T ADDRESS] [-t PORT] [--set-timeout MS] [-v]...\n"
    "\n"
    "Serves the TQ615 radio over the rigctld network protocol, for Hamlib's NET\n"
    "rigctl (model 2) and every program that speaks it, through the control block\n"
    "\"TQ615\" that the radio's driver publishes.\n"
    "\n"
    "Options (a long option's value may also follow an equals sign):\n"
    "  -T, --listen-addr ADDRESS  listen on ADDRESS (127.0.0.1); 0.0.0.0 or ::\n"
    "                             for every network, at your own risk\n"
    "  -t, --port PORT            listen on TCP port PORT (4532)\n"
    "      --set-timeout MS       how long a set may wait for the radio to show it\n"
    "                             before it fails with RPRT -9 (800; 10 to 60000)\n"
    "  -v, --verbose              say more on standard error; twice: every command\n"
    "  -h, --help                 show this and exit\n"
    "  -V, --version              show the version and exit\n"
    "\n"
    "Exit codes: 0 when stopped; 1 for a bad option or an address it cannot listen on.\n";

const char* const kRigdVersion = "tq615rigd " TQ615_VERSION "\n";

namespace {

// Builds the result that carries no options, only the reason.
ParsedRigdOptions failure(std::string message) {
  return {std::nullopt, std::move(message)};
}

}  // namespace

ParsedRigdOptions parseRigdOptions(const std::vector<std::string>& args) {
  RigdOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-t4532" and "-vv" as getopt reads them; "--port=4532" as well as "--port 4532".
    const OptionWord word = readOptionWord(arg);
    std::string why;
    const Taken taken = takeCommonOption(word, args, i, options, why);
    // Refused ends parsing at once, with takeCommonOption's reason in why.
    if (taken == Taken::Refused) return failure(why);
    if (taken == Taken::Yes) continue;
    const std::string& name = word.name;
    const std::optional<std::string>& attached = word.attached;
    const bool isAddress = name == "-T" || name == "--listen-addr";
    if (!isAddress && name != "-t" && name != "--port") {
      // This program takes no plain arguments, so anything without a dash is refused as stray.
      if (arg.starts_with("-")) return failure("unknown option \"" + arg + "\"");
      return failure("unexpected argument \"" + arg + "\"");
    }
    // A value that does not follow an equals sign must be the next argument, so a trailing "-t"
    // fails here instead of reading past the end.
    if (!attached && i + 1 == args.size()) return failure("option \"" + name + "\" needs a value");
    // The ++i consumes the next argument, so in "--port 4532" the loop does not see "4532" as an
    // argument of its own.
    const std::string value = attached ? *attached : args[++i];
    if (isAddress) {
      // "--listen-addr=" attaches an empty value, refused here; the address is not otherwise
      // checked.
      if (value.empty()) return failure("option \"" + name + "\" needs an address");
      options.address = value;
    } else {
      // The bounds keep the cast below within uint16_t: "0" or "70000" gives no value and is
      // refused.
      const std::optional<int> port = wholeNumber(value, 1, 65535);
      if (!port) {
        return failure("option \"" + name + "\" wants a port from 1 to 65535, not \"" + value +
                       "\"");
      }
      options.port = static_cast<std::uint16_t>(*port);
    }
  }
  return {options, ""};
}
