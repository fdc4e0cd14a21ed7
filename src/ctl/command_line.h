// The start settings given on the command line: a frequency in compact
// kilohertz with '+' or '-' signs for the shift, and a mode letter; or --help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct StartRequest {
  std::optional<std::uint32_t> frequencyKhz;
  std::int32_t shiftHz = 0;  // goes with frequencyKhz only
  std::optional<std::int32_t> modeCode;
};

struct ParsedCommandLine {
  std::optional<StartRequest> request;  // none after --help or an unknown option
  bool help = false;                    // --help came before any unknown option
  std::string message;                  // after an unknown option: what to print
};

// Read from left to right: the first unknown option, or --help, ends the reading.
ParsedCommandLine parseCommandLine(int argc, const char* const argv[]);

// What --help prints.
extern const char* const kControllerUsage;
