// A request for one setting of the radio, as the block carries it, and how to
// tell that the radio has carried it out: its current-state field shows it.
#pragma once

#include <cstdint>

#include "control_block.h"

enum class RequestField { Frequency, Shift, Mode, Power };

struct RadioRequest {
  RequestField field = RequestField::Frequency;
  std::int64_t value = 0;  // as the field holds it: Hz, or a code
  bool operator==(const RadioRequest&) const = default;
};

// One aligned store into the request field; nothing else is touched.
void writeRequest(ControlBlock& block, const RadioRequest& request);

// Whether the radio's current state shows the request.
bool radioShows(const ControlBlock& block, const RadioRequest& request);

// What a driver does once it has carried the request out: the current-state
// field shows it.
void showCarriedOut(ControlBlock& block, const RadioRequest& request);
