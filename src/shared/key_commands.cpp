/*
 * Turns one console key into a request. handlePlainKey sets mode or power from a letter, and
 * handleExtendedKey moves the frequency or steps the shift from the code after a prefix. Both
 * write only the set* fields. Frequency and shift steps start from the radio's current values,
 * never from an earlier request.
 */
#include "shared/key_commands.h"

#include <algorithm>
#include <cstddef>

#include "shared/console_keys.h"

namespace {

// The shift one ladder step from `current`, or 0 past either end and off the
// ladder. Steps start from the radio's shift, never from an earlier request.
std::int32_t stepShift(std::int32_t current, int direction) {
  const auto* rung = std::find(kShiftLadder.begin(), kShiftLadder.end(), current);
  if (rung == kShiftLadder.end()) return 0;
  // The rung's index plus the direction. From 0 (index 3), +1 gives index 4, so 1600000. From
  // 9400000 (index 6), +1 gives 7, past the end, so the result is 0.
  const std::ptrdiff_t next = (rung - kShiftLadder.begin()) + direction;
  if (next < 0 || next >= static_cast<std::ptrdiff_t>(kShiftLadder.size())) return 0;
  return kShiftLadder[static_cast<std::size_t>(next)];
}

}  // namespace

void handlePlainKey(ControlBlock& block, int code) {
  switch (code) {
    case 'f':
      block.setMode = ModeFsk;
      break;
    case 'a':
      block.setMode = ModeAfsk;
      break;
    case 't':
      block.setMode = ModeFm;
      break;
    case 'l':
      block.setPower = PowerLow;
      break;
    case 'm':
      block.setPower = PowerMed;
      break;
    case 'h':
      block.setPower = PowerHigh;
      break;
  }
}

// The cases are scan codes as the monitor folds them: Up arrives as 'h' and Right as 'm'. Only the
// handler the prefix chose keeps them apart from the plain power keys 'h' and 'm'.
void handleExtendedKey(ControlBlock& block, int code) {
  switch (code) {
    case foldedKey(kUpCode):
      // Each press adds to the radio's own frequency, so two presses made before the radio follows
      // both write the same value.
      block.setFrequency = block.frequency + kFineStepHz;
      break;
    case foldedKey(kDownCode):
      block.setFrequency = block.frequency - kFineStepHz;
      break;
    case foldedKey(kRightCode):
      block.setFrequency = block.frequency + kCoarseStepHz;
      break;
    case foldedKey(kLeftCode):
      block.setFrequency = block.frequency - kCoarseStepHz;
      break;
    case foldedKey(kPageUpCode):
      block.setShift = stepShift(block.shift, +1);
      break;
    case foldedKey(kPageDownCode):
      block.setShift = stepShift(block.shift, -1);
      break;
  }
}
