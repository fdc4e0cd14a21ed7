// The driver stand-in's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/radio_model.h"

inline constexpr std::size_t kDefaultBlockSize = 4096;

struct SimOptions {
  RadioSettings radio;
  bool replace = false;
  std::optional<std::string> logFile;
  std::int32_t layout = kBlockVersion;  // the version the block is published with
  std::size_t size = kDefaultBlockSize;
  std::optional<int> seconds;
  bool help = false;
  bool showVersion = false;
  std::vector<std::string> command;  // after "--": run beside the block
};

struct ParsedSimOptions {
  std::optional<SimOptions> options;
  std::string error;  // when there are no options: why, in one line
};

// The arguments after the program's name.
ParsedSimOptions parseSimOptions(const std::vector<std::string>& args);

extern const char* const kSimUsage;
// "tq615sim VERSION" and a newline: what --version prints.
extern const char* const kSimVersion;
