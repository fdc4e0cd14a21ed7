/*
 * Maps each request one-to-one onto a set* field and its current-state field. A set is written by
 * startSet and then polled with settleSet, looking again after setLookAfterUs. Polling ends when
 * the radio shows the value, the block is lost, or the deadline passes. The repeater offset is
 * kept in the Rig, since the block loses it while simplex; shiftRequest and offsetRequest both
 * read and update it. Power codes 1 to 3 map onto kPowerWatts, and the 8-bit level maps to dB over
 * S9 and to meter steps.
 */
#include "shared/radio_semantics.h"

#include <algorithm>

// --- Requests ------------------------------------------------------------------------

void writeRequest(ControlBlock& block, const RadioRequest& request) {
  switch (request.field) {
    case RequestField::Frequency:
      // The request holds values in 64 bits so that unsigned Hz and signed shifts both fit; each
      // store narrows to the field's width.
      block.setFrequency = static_cast<std::uint32_t>(request.value);
      break;
    case RequestField::Shift:
      block.setShift = static_cast<std::int32_t>(request.value);
      break;
    case RequestField::Mode:
      block.setMode = static_cast<std::int32_t>(request.value);
      break;
    case RequestField::Power:
      block.setPower = static_cast<std::int32_t>(request.value);
      break;
  }
}

void showCarriedOut(ControlBlock& block, const RadioRequest& request) {
  switch (request.field) {
    case RequestField::Frequency:
      block.frequency = static_cast<std::uint32_t>(request.value);
      break;
    case RequestField::Shift:
      block.shift = static_cast<std::int32_t>(request.value);
      break;
    case RequestField::Mode:
      block.mode = static_cast<std::int32_t>(request.value);
      break;
    case RequestField::Power:
      block.power = static_cast<std::int32_t>(request.value);
      break;
  }
}

bool radioShows(const ControlBlock& block, const RadioRequest& request) {
  switch (request.field) {
    case RequestField::Frequency:
      return block.frequency == request.value;
    case RequestField::Shift:
      return block.shift == request.value;
    case RequestField::Mode:
      return block.mode == request.value;
    case RequestField::Power:
      return block.power == request.value;
  }
  // Reached only for a field value outside the enum's four.
  return false;
}

bool requestHolds(const ControlBlock& block, const RadioRequest& request) {
  switch (request.field) {
    case RequestField::Frequency:
      return block.setFrequency == request.value;
    case RequestField::Shift:
      return block.setShift == request.value;
    case RequestField::Mode:
      return block.setMode == request.value;
    case RequestField::Power:
      return block.setPower == request.value;
  }
  return false;
}

// --- Sets and their answers ----------------------------------------------------------

bool startSet(ControlBlock& block, const RadioRequest& request) {
  // The radio may show the value already, as when asking for the frequency it is on.
  writeRequest(block, request);
  return radioShows(block, request);
}

SetOutcome settleSet(const ControlBlock* block, const RadioRequest& request,
                     std::int64_t deadlineMs, std::int64_t nowMs) {
  if (block == nullptr) return SetOutcome::NoDriver;
  const bool shown = radioShows(*block, request);
  // Read after the state it vouches for.
  if (lostUnder(block)) return SetOutcome::NoDriver;
  if (shown) return SetOutcome::Done;
  // The deadline is inclusive: at nowMs equal to deadlineMs the set is Rejected.
  return nowMs >= deadlineMs ? SetOutcome::Rejected : SetOutcome::Waiting;
}

std::int64_t setLookAfterUs(std::int64_t waitedUs) {
  constexpr std::int64_t kFirstLookUs = 100;
  constexpr std::int64_t kLastLookUs = 5000;
  // Waiting 2000 us gives 500 us. Below 400 us the result stays 100, and from 20000 us on it stays
  // 5000.
  return std::clamp(waitedUs / 4, kFirstLookUs, kLastLookUs);
}

// --- The repeater shift ---------------------------------------------------------------

namespace {

// A shift's size in Hz; that of the lowest one has no 32-bit signed form.
std::uint32_t shiftSize(std::int32_t shift) {
  // Negating in unsigned arithmetic maps -9400000 to 9400000 and INT32_MIN to 2147483648.
  return shift < 0 ? 0u - static_cast<std::uint32_t>(shift) : static_cast<std::uint32_t>(shift);
}

}  // namespace

std::uint32_t repeaterOffset(Rig& rig, std::int32_t shift) {
  // A zero shift is simplex and carries no size, so the remembered offset stands.
  if (shift != 0) rig.offsetHz = shiftSize(shift);
  return rig.offsetHz;
}

RadioRequest shiftRequest(Rig& rig, std::int32_t shift, ShiftDirection direction) {
  // An offset of 0 falls back to 1600000. A size above INT32_MAX, as from INT32_MIN or a given hz,
  // is cut to fit the signed shift field.
  std::int64_t size = repeaterOffset(rig, shift);
  if (size == 0) size = kDefaultOffsetHz;
  size = std::min<std::int64_t>(size, INT32_MAX);
  const std::int64_t value = direction == ShiftDirection::None ? 0
                             : direction == ShiftDirection::Up ? size
                                                               : -size;
  return {RequestField::Shift, value};
}

std::optional<RadioRequest> offsetRequest(Rig& rig, std::int32_t shift, std::uint32_t hz) {
  rig.offsetHz = hz;
  if (shift == 0) return std::nullopt;
  const std::int64_t size = std::min<std::int64_t>(hz, INT32_MAX);
  // The direction follows the current shift's sign: shift -7600000 with hz 600000 gives -600000.
  return RadioRequest{RequestField::Shift, shift < 0 ? -size : size};
}

// --- Power ----------------------------------------------------------------------------

int powerWatts(std::int32_t code) {
  // Codes 1 to 3 index 0 to 2; any other code gives 0.
  return code >= PowerLow && code <= PowerHigh ? kPowerWatts[static_cast<std::size_t>(code - 1)]
                                               : 0;
}

std::int32_t powerForWatts(double watts) {
  std::int32_t code = PowerLow;
  for (std::int32_t next = PowerMed; next <= PowerHigh; ++next) {
    // The midways are 7.5 and 12.5 W: 7.5 picks medium, 12.4 medium and 20 high, while 0 or below
    // stays low.
    const double midway = (powerWatts(next - 1) + powerWatts(next)) / 2.0;
    if (watts >= midway) code = next;
  }
  return code;
}

// --- The signal level -----------------------------------------------------------------

int strengthDb(std::uint8_t level) {
  // Integer division truncates before the offset. Level 0 gives -54, 255 gives 60, and 128 gives
  // 14592/255 = 57, so 3.
  return level * 114 / 255 - 54;
}

int meterReading(std::uint8_t level, int steps) {
  const int lower = steps / 2;
  const int upper = steps - lower;
  const int db = strengthDb(level);
  // Rounded to the nearest step.
  if (db <= 0) return ((db + 54) * lower + 27) / 54;
  return lower + (db * upper + 30) / 60;
}
