// Command lines and the requests the controller must have written for each
// before it draws its first line, the same on every console.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/example_radio.h"

struct StartSettingsCase {
  std::vector<std::string> args;
  std::uint32_t frequency;
  std::uint32_t shift;
  std::uint32_t mode;
};

inline std::uint32_t downwards(std::int32_t hz) {
  return static_cast<std::uint32_t>(-hz);
}

// kMarker: the field was left as the driver had it.
inline const std::vector<StartSettingsCase> kStartSettingsCases = {
    {{"438125+", "a"}, 438125000, 1600000, ModeAfsk},
    {{"t"}, kMarker, kMarker, ModeFm},
    {{}, kMarker, kMarker, kMarker},
    {{"438125"}, 438125000, 0, kMarker},
    {{"438650-"}, 438650000, downwards(1600000), kMarker},
    {{"-438650--"}, 438650000, downwards(7600000), kMarker},
    {{"4386+++"}, 438600000, 9400000, kMarker},
    {{"44"}, 440000000, 0, kMarker},
    {{"438.125"}, 438000000, 0, kMarker},
    {{"4381259"}, 438125000, 0, kMarker},
    {{"/F"}, kMarker, kMarker, ModeFsk},
    {{"-f"}, kMarker, kMarker, ModeFsk},
    {{"f=anything"}, kMarker, kMarker, ModeFsk},
    {{"/F=x", "145", "-4386--", "fm"}, 438600000, downwards(7600000), ModeFsk},
};

inline void expectStartSettings(const ControlBlock& block, const StartSettingsCase& c) {
  EXPECT_EQ(block.setFrequency, c.frequency);
  EXPECT_EQ(static_cast<std::uint32_t>(block.setShift), c.shift);
  EXPECT_EQ(static_cast<std::uint32_t>(block.setMode), c.mode);
  EXPECT_EQ(static_cast<std::uint32_t>(block.setPower), kMarker) << "power is never set at start";
}
