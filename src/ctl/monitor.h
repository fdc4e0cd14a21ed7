// The loop that keeps the status line up to date and takes the command keys.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "shared/control_block.h"

inline constexpr int kPollIntervalMs = 50;

// The console as the loop uses it: the program hands in the real one, tests a
// scripted one that can also play the driver while the loop waits.
struct Console {
  std::function<bool()> keyWaiting;
  std::function<int()> readKey;
  std::function<void(const std::string&)> write;
  // Returns once a key may be waiting, or after `milliseconds` without one;
  // at once when the console asks for a redraw.
  std::function<void(int milliseconds)> waitForInput;
  // True, once, when the line must be drawn again though the block is the same.
  std::function<bool()> redrawWanted = [] { return false; };
  // The console's width; 0 when it is not known.
  std::function<std::size_t()> columns = [] { return std::size_t{0}; };
  // True once the driver shrank the block under the loop: its view has read
  // zeros since.
  std::function<bool()> blockLost = [] { return false; };
};

struct MonitorState {
  // The watched bytes as they were at the last drawing.
  std::array<unsigned char, kWatchedBytes> snapshot{};
  // The last code was a prefix: the next one names an arrow or page key.
  bool prefixPending = false;
  // How far the characters of the last drawing reach on their row.
  std::size_t drawnWidth = 0;
};

enum class PassEnd { Continue, Quit, Lost };

// One round of the loop: waits until the block changes, a key is waiting or
// the console asks for a redraw, draws the line, then carries out every
// waiting key. Quit means Esc was read; Lost that the block was lost, and
// then no line is drawn from its zeros.
PassEnd monitorPass(ControlBlock& block, MonitorState& state, const Console& console);

// Runs the loop on the real console until Esc, then releases the block and
// ends the process with exit code 0; a lost block ends it with exit code 1.
[[noreturn]] void runMonitor(ControlBlock& block);
