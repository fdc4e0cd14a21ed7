/*
 * Parses the command-line options every serving program shares. readOptionWord splits one argument
 * into a name, an attached value and a count of stacked v's. takeCommonOption then answers Yes
 * when it consumes the word, possibly advancing i past a separate value. It answers No so the
 * caller can try its own options, or Refused with a message in error. wholeNumber accepts only an
 * integer in range.
 */
#include "shared/server_options.h"

#include <charconv>

OptionWord readOptionWord(const std::string& arg) {
  OptionWord word{arg, std::nullopt, 0};
  if (arg.starts_with("--")) {
    // A "--name=value" word splits at the first '=': "--set-timeout=500" gives "--set-timeout" and
    // "500". Without '=', the whole word is the name.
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

std::optional<int> wholeNumber(const std::string& text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars takes a leading '-' but no '+' or spaces, and stop != end refuses trailing text
  // such as "50ms".
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

Taken takeCommonOption(const OptionWord& word, const std::vector<std::string>& args, std::size_t& i,
                       CommonOptions& options, std::string& error) {
  if (word.verbosity > 0) {
    options.verbosity += word.verbosity;
    return Taken::Yes;
  }
  const std::string& name = word.name;
  if (name == "--set-timeout") {
    // A separate value must follow; i is advanced onto it, so the caller skips it.
    if (!word.attached && i + 1 == args.size()) {
      error = "option \"" + name + "\" needs a value";
      return Taken::Refused;
    }
    const std::string value = word.attached ? *word.attached : args[++i];
    const std::optional<int> ms = wholeNumber(value, kMinSetTimeoutMs, kMaxSetTimeoutMs);
    if (!ms) {
      error = "option \"" + name + "\" wants milliseconds from " +
              std::to_string(kMinSetTimeoutMs) + " to " + std::to_string(kMaxSetTimeoutMs) +
              ", not \"" + value + "\"";
      return Taken::Refused;
    }
    options.setTimeoutMs = *ms;
    return Taken::Yes;
  }
  const bool help = name == "-h" || name == "--help";
  const bool version = name == "-V" || name == "--version";
  const bool verbose = name == "-v" || name == "--verbose";
  if (!help && !version && !verbose) return Taken::No;
  // These flags take no value: "--help=yes" and "-hx" are both refused.
  if (word.attached) {
    error = "option \"" + name + "\" takes no value";
    return Taken::Refused;
  }
  options.help = options.help || help;
  options.showVersion = options.showVersion || version;
  if (verbose) ++options.verbosity;
  return Taken::Yes;
}
