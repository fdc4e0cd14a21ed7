/*
 * Turns tq615web's argument list into WebOptions or a one-line error. parseWebOptions reads the
 * words in order and lets takeCommonOption claim its options first. It then handles --read-only
 * and the options that take a value, which comes after an equals sign or as the next word.
 * readListenAddress, isHostName and isOrigin check those values, and host names and origins are
 * stored in lower case. The first bad word ends parsing with its reason, and a final check refuses
 * --new-token when it is given with listening, a token file or --read-only.
 */
#include "web/web_options.h"

#include <algorithm>
#include <cctype>

const char* const kWebUsage =
    "Usage: tq615web [-l ADDRESS[:PORT]]... [--token-file FILE] [--read-only]\n"
    "                [--host-name NAME]... [--allow-origin ORIGIN]... [--set-timeout MS]\n"
    "                [-v]...\n"
    "       tq615web --new-token FILE\n"
    "\n"
    "Serves the TQ615 radio in a browser, and to programs over HTTP and JSON, through\n"
    "the control block \"TQ615\" that the radio's driver publishes.\n"
    "\n"
    "Options (a long option's value may also follow an equals sign):\n"
    "  -l, --listen ADDRESS[:PORT]  listen there (127.0.0.1:8615 and [::1]:8615);\n"
    "                             again for more; beyond loopback it needs\n"
    "                             --token-file or --read-only\n"
    "      --token-file FILE      require the token in FILE from every client\n"
    "      --new-token FILE       write a new token to FILE, readable by you alone,\n"
    "                             and exit\n"
    "      --read-only            nothing can be set, from anywhere\n"
    "      --host-name NAME       answer to NAME too, as a proxy in front names it\n"
    "      --allow-origin ORIGIN  let the web page at ORIGIN (scheme://host[:port])\n"
    "                             use the interface too\n"
    "      --set-timeout MS       how long a set may wait for the radio to show it\n"
    "                             before it fails with 409 (800; 10 to 60000)\n"
    "  -v, --verbose              say more on standard error: addresses and clients\n"
    "  -h, --help                 show this and exit\n"
    "  -V, --version              show the version and exit\n"
    "\n"
    "Exit codes: 0 when stopped; 1 for a bad option, token file or an address it\n"
    "cannot or will not listen on.\n";

const char* const kWebVersion = "tq615web " TQ615_VERSION "\n";

namespace {

// Builds the failing result: no options, and `message` as the one-line reason.
ParsedWebOptions failure(std::string message) {
  return {std::nullopt, std::move(message)};
}

// Each byte is cast to unsigned char first, because std::tolower only takes values an unsigned
// char can hold, or EOF.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// scheme://host[:port], as a browser sends it in Origin.
bool isOrigin(const std::string& text) {
  const std::size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  const std::string scheme = text.substr(0, colon);
  const std::string rest = text.substr(colon + 3);
  return (scheme == "http" || scheme == "https") && !rest.empty() &&
         rest.find_first_of("/?#@ ") == std::string::npos;
}

// Letters, digits, '-', '.', ':' and brackets only, so forms such as "[::1]" pass; nothing checks
// the shape beyond that.
bool isHostName(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' ||
           c == '[' || c == ']';
  });
}

}  // namespace

// There are three shapes. A leading '[' takes the host up to ']', with an optional ":PORT" right
// after it. Exactly one ':' splits host and port. Otherwise (no colon, or two or more as in bare
// "::1") the whole text is the host, with the default port. So "[::1]:8615" gives "::1" and 8615;
// "host:" and "[::1]:" are refused for their empty port, and "[::1]x" for the text after the
// bracket.
std::optional<ListenAddress> readListenAddress(const std::string& text) {
  ListenAddress address;
  std::string port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    address.host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      port = text.substr(close + 2);
      if (port.empty()) return std::nullopt;
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    address.host = text.substr(0, text.find(':'));
    port = text.substr(text.find(':') + 1);
    if (port.empty()) return std::nullopt;
  } else {
    address.host = text;  // a name, IPv4, or IPv6 without a port
  }
  // An empty host, as in ":8080" or "[]", is refused.
  if (address.host.empty()) return std::nullopt;
  if (!port.empty()) {
    // The port must be a whole number from 0 to 65535; 0 is kept as given.
    const std::optional<int> number = wholeNumber(port, 0, 65535);
    if (!number) return std::nullopt;
    address.port = static_cast<std::uint16_t>(*number);
  }
  return address;
}

// Reads from left to right, and every branch either moves on to the next word or returns a
// failure, so the first problem is the one reported.
ParsedWebOptions parseWebOptions(const std::vector<std::string>& args) {
  WebOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionWord word = readOptionWord(arg);
    std::string why;
    // takeCommonOption gets the first look: Yes means the word was its own, and Refused ends
    // parsing with the reason it put in `why`.
    const Taken taken = takeCommonOption(word, args, i, options, why);
    if (taken == Taken::Refused) return failure(why);
    if (taken == Taken::Yes) continue;
    const std::string& name = word.name;
    if (name == "--read-only") {
      // --read-only is a flag, so "--read-only=yes" is refused rather than ignored.
      if (word.attached) return failure("option \"" + name + "\" takes no value");
      options.readOnly = true;
      continue;
    }
    const bool known = name == "-l" || name == "--listen" || name == "--token-file" ||
                       name == "--new-token" || name == "--host-name" || name == "--allow-origin" ||
                       name == "--set-timeout";
    if (!known) {
      // Anything not known is reported as an unknown option when it starts with '-', and as a
      // stray argument otherwise.
      if (arg.starts_with("-")) return failure("unknown option \"" + arg + "\"");
      return failure("unexpected argument \"" + arg + "\"");
    }
    // An option that takes a value has nothing to take when it is the last word and has no
    // "=VALUE".
    if (!word.attached && i + 1 == args.size()) {
      return failure("option \"" + name + "\" needs a value");
    }
    // The value is either the attached part or the next word, which is used up by advancing `i`; a
    // next word that starts with '-' is still taken as the value.
    const std::string value = word.attached ? *word.attached : args[++i];
    if (name == "-l" || name == "--listen") {
      const std::optional<ListenAddress> address = readListenAddress(value);
      if (!address) {
        return failure("option \"" + name + "\" wants ADDRESS[:PORT], a port from 0 to 65535, " +
                       "not \"" + value + "\"");
      }
      options.listen.push_back(*address);
    } else if (name == "--token-file" || name == "--new-token") {
      // An empty value, as from "--token-file=", is refused; nothing else about the path is
      // checked here.
      if (value.empty()) return failure("option \"" + name + "\" needs a file");
      (name == "--token-file" ? options.tokenFile : options.newTokenFile) = value;
    } else if (name == "--host-name") {
      if (!isHostName(value)) {
        return failure("option \"" + name + "\" wants a host name, not \"" + value + "\"");
      }
      // Stored in lower case, as WebSettings::hostNames holds its names.
      options.hostNames.push_back(lowered(value));
    } else {
      std::string origin = lowered(value);
      if (origin.ends_with('/')) origin.pop_back();
      if (!isOrigin(origin)) {
        return failure("option \"" + name + "\" wants an origin such as https://example.org, " +
                       "not \"" + value + "\"");
      }
      options.allowOrigins.push_back(origin);
    }
  }
  // This check runs after all words are read, so the order of the options does not matter;
  // --host-name, --allow-origin and --set-timeout are not part of it.
  if (options.newTokenFile && (options.tokenFile || !options.listen.empty() || options.readOnly)) {
    return failure("option \"--new-token\" writes a token and exits: give it alone");
  }
  return {options, ""};
}
