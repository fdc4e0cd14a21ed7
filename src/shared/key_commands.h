// What the command keys do to the request fields of the control block.
#pragma once

#include <array>
#include <cstdint>

#include "shared/control_block.h"

// The shifts in normal use, ascending; the page keys step along it.
inline constexpr std::array<std::int32_t, 7> kShiftLadder = {-9400000, -7600000, -1600000, 0,
                                                             1600000,  7600000,  9400000};
inline constexpr std::uint32_t kFineStepHz = 25000;
inline constexpr std::uint32_t kCoarseStepHz = 1000000;

// A key code that came alone, already folded to lower case.
void handlePlainKey(ControlBlock& block, int code);
// The code that followed a 0x00 or 0xE0 prefix, already folded to lower case.
void handleExtendedKey(ControlBlock& block, int code);
