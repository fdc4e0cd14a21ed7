// The start settings given on the command line: a frequency in compact
// kilohertz with '+' or '-' signs for the shift, and a mode letter.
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
  std::optional<StartRequest> request;  // none after an unknown option
  std::string message;                  // what to print when there is none
};

ParsedCommandLine parseCommandLine(int argc, const char* const argv[]);
