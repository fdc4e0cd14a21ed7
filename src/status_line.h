// The one console line that shows the radio's current state.
#pragma once

#include <cstddef>
#include <string>

#include "control_block.h"

inline constexpr std::size_t kBarWidth = 40;

// The whole line from the live block, framed by carriage returns so that the
// next one overwrites it in place.
std::string formatStatusLine(const ControlBlock& block);
