// tq615cat's command line: the line to serve, its speed, how long a set may
// wait and how much to say.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "shared/server_options.h"

// The speeds a line may be set to, in baud; 8N1 always.
inline constexpr std::array<int, 8> kSerialSpeeds = {1200,  2400,  4800,  9600,
                                                     19200, 38400, 57600, 115200};
// A TS-2000 leaves the factory at 9600 baud, and so programs offer it first.
inline constexpr int kDefaultSpeed = 9600;

struct CatOptions : CommonOptions {
  // The serial device; with `pty`, where to make the link to the pseudo-terminal.
  std::string device;
  bool pty = false;
  int speed = kDefaultSpeed;
};

struct ParsedCatOptions {
  std::optional<CatOptions> options;
  std::string error;  // when there are no options: why, in one line
};

// The arguments after the program's name.
ParsedCatOptions parseCatOptions(const std::vector<std::string>& args);

extern const char* const kCatUsage;
// "tq615cat VERSION" and a newline: what --version prints.
extern const char* const kCatVersion;
