// The controller's hold on the driver's block: it cannot work without one, so
// any failure to attach ends it.
#pragma once

#include "shared/control_block.h"

// Opens the driver's block and checks it; on any failure prints why and ends
// the process with exit code 1.
ControlBlock* attachBlock();
// True once the driver shrank the block under the controller: its view has
// read zeros since, and what was written to it reached no radio.
bool blockLost();
// Prints "Communication error" and ends the process with exit code 1.
[[noreturn]] void endOnLostBlock();
// Unmaps the block, then closes its mapping.
void releaseBlock();
