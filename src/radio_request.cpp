/*
 * Maps a RadioRequest onto the ControlBlock field its RequestField names. writeRequest stores the
 * value in the matching set* request field. showCarriedOut stores it in the matching current-state
 * field, as a driver would. radioShows compares that current-state field with the value. Each
 * store casts the 64-bit value down to the field's type.
 */
#include "radio_request.h"

void writeRequest(ControlBlock& block, const RadioRequest& request) {
  switch (request.field) {
    case RequestField::Frequency:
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
      // The value is compared uncut, so one the casts narrowed, such as 2^32+5 for Frequency,
      // never counts as shown.
      return block.frequency == request.value;
    case RequestField::Shift:
      return block.shift == request.value;
    case RequestField::Mode:
      return block.mode == request.value;
    case RequestField::Power:
      return block.power == request.value;
  }
  // Reached only for a RequestField outside the four enumerators.
  return false;
}
