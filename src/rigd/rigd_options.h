// The bridge's command line, with the option names rigctld uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rigd/protocol.h"
#include "shared/server_options.h"

inline constexpr const char* kDefaultListenAddress = "127.0.0.1";
inline constexpr std::uint16_t kDefaultPort = 4532;

struct RigdOptions : CommonOptions {
  std::string address = kDefaultListenAddress;
  std::uint16_t port = kDefaultPort;
};

struct ParsedRigdOptions {
  std::optional<RigdOptions> options;
  std::string error;  // when there are no options: why, in one line
};

// The arguments after the program's name.
ParsedRigdOptions parseRigdOptions(const std::vector<std::string>& args);

extern const char* const kRigdUsage;
// "tq615rigd VERSION" and a newline: what --version prints.
extern const char* const kRigdVersion;
