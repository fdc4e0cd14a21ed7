// tq615web's command line: where to listen, the token, what to allow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/server_options.h"

inline constexpr std::uint16_t kDefaultWebPort = 8615;

// One -l: a name or address, and its port.
struct ListenAddress {
  std::string host;  // IPv6 without brackets
  std::uint16_t port = kDefaultWebPort;
  bool operator==(const ListenAddress&) const = default;
};

struct WebOptions : CommonOptions {
  std::vector<ListenAddress> listen;  // empty: 127.0.0.1 and ::1 where there is one
  std::optional<std::string> tokenFile;
  std::optional<std::string> newTokenFile;  // --new-token: write one and exit
  bool readOnly = false;
  std::vector<std::string> hostNames;     // lower case
  std::vector<std::string> allowOrigins;  // lower case, scheme://host[:port]
};

struct ParsedWebOptions {
  std::optional<WebOptions> options;
  std::string error;  // when there are no options: why, in one line
};

// The arguments after the program's name.
ParsedWebOptions parseWebOptions(const std::vector<std::string>& args);

// ADDRESS[:PORT], as -l takes it: "127.0.0.1", "0.0.0.0:8080", "[::1]:8615",
// "::1", "localhost:8000". Port 0 lets the system choose.
std::optional<ListenAddress> readListenAddress(const std::string& text);

extern const char* const kWebUsage;
// "tq615web VERSION" and a newline: what --version prints.
extern const char* const kWebVersion;
