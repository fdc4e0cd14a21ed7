#include "shared/server_options.h"

#include <charconv>

OptionWord readOptionWord(const std::string& arg) {
  OptionWord word{arg, std::nullopt, 0};
  if (arg.starts_with("--")) {
    if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
      word.name = arg.substr(0, equals);
      word.attached = arg.substr(equals + 1);
    }
  } else if (arg.size() > 2 && arg[0] == '-') {
    if (arg.find_first_not_of('v', 1) == std::string::npos) {
      return {"", std::nullopt, static_cast<int>(arg.size() - 1)};
    }
    word.name = arg.substr(0, 2);
    word.attached = arg.substr(2);
  }
  return word;
}

Taken takeCommonOption(const OptionWord& word, CommonOptions& options, std::string& error) {
  if (word.verbosity > 0) {
    options.verbosity += word.verbosity;
    return Taken::Yes;
  }
  const std::string& name = word.name;
  const bool help = name == "-h" || name == "--help";
  const bool version = name == "-V" || name == "--version";
  const bool verbose = name == "-v" || name == "--verbose";
  if (!help && !version && !verbose) return Taken::No;
  if (word.attached) {
    error = "option \"" + name + "\" takes no value";
    return Taken::Refused;
  }
  options.help = options.help || help;
  options.showVersion = options.showVersion || version;
  if (verbose) ++options.verbosity;
  return Taken::Yes;
}

std::optional<int> readSetTimeout(const std::string& name, const std::string& value,
                                  std::string& error) {
  int ms = 0;
  const char* end = value.data() + value.size();
  const auto [stop, failed] = std::from_chars(value.data(), end, ms);
  if (value.empty() || failed != std::errc() || stop != end || ms < kMinSetTimeoutMs ||
      ms > kMaxSetTimeoutMs) {
    error = "option \"" + name + "\" wants milliseconds from " + std::to_string(kMinSetTimeoutMs) +
            " to " + std::to_string(kMaxSetTimeoutMs) + ", not \"" + value + "\"";
    return std::nullopt;
  }
  return ms;
}
