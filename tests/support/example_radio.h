// The radio of the status line's worked example: 438.125 MHz, -7.6 MHz shift,
// AFSK, high power, T and S lit, level 128.
#pragma once

#include <cstdint>
#include <string>

#include "shared/control_block.h"

inline void showExampleRadio(ControlBlock& block) {
  block.version = kBlockVersion;
  block.frequency = 438125000;
  block.shift = -7600000;
  block.mode = ModeAfsk;
  block.power = PowerHigh;
  block.indicators = 0x0A;
  block.level = 128;
}

// Its status line, without the carriage returns around it.
inline std::string exampleRadioLine() {
  return "QRG: 438.125 -7.6 AFSK HIGH TS. " + std::string(21, '*') + std::string(19, ' ');
}

// A request the controller has not written.
inline constexpr std::uint32_t kMarker = 0xA5A5A5A5;

inline void markRequests(ControlBlock& block) {
  block.setFrequency = kMarker;
  block.setShift = static_cast<std::int32_t>(kMarker);
  block.setMode = static_cast<std::int32_t>(kMarker);
  block.setPower = static_cast<std::int32_t>(kMarker);
}
