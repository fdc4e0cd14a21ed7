// The one console line that shows the radio's current state.
#pragma once

#include <cstddef>
#include <string>

#include "shared/control_block.h"

inline constexpr std::size_t kBarWidth = 40;

// The whole line from the live block, framed by carriage returns so that the
// next one overwrites it in place.
std::string formatStatusLine(const ControlBlock& block);

struct FittedLine {
  std::string line;   // framed by carriage returns, as formatStatusLine's
  std::size_t width;  // its characters before any padding
};

// Fits a line from formatStatusLine to a terminal `columns` wide (0: width
// not known). A line longer than that is cut to columns - 1 characters, so it
// never wraps and stays in place. A shorter one is padded with spaces over
// what is left of a longer earlier drawing, whose characters reached
// `drawnWidth`, but not past the terminal's edge. In normal use every line is
// equally long and stays as it is.
FittedLine fitStatusLine(std::string line, std::size_t columns, std::size_t drawnWidth);
