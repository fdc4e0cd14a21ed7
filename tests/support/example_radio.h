// The radio that the tests of the real programs publish: the example of the
// status line, with request fields that the controller has not written.
#pragma once

#include <cstdint>
#include <string>

#include "control_block.h"

inline constexpr const char* kNotFound = "\nERROR: Hopline not running or TQ615 driver not found";
inline constexpr std::uint32_t kMarker = 0xA5A5A5A5;  // a request the controller has not written

inline void markRequests(ControlBlock& block) {
  block.setFrequency = kMarker;
  block.setShift = static_cast<std::int32_t>(kMarker);
  block.setMode = static_cast<std::int32_t>(kMarker);
  block.setPower = static_cast<std::int32_t>(kMarker);
}

inline void fillExampleRadio(ControlBlock& block, std::int32_t version) {
  block.version = version;
  markRequests(block);
  block.frequency = 438125000;
  block.shift = -7600000;
  block.mode = ModeAfsk;
  block.power = PowerHigh;
  block.indicators = 0x0A;
  block.level = 128;
}

// What the example shows between the carriage returns.
inline std::string exampleLine() {
  return "QRG: 438.125 -7.6 AFSK HIGH TS. " + std::string(21, '*') + std::string(19, ' ');
}
