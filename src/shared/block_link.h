// Opening the driver's block and checking it, without deciding what a failure
// means: the controller ends on one, the bridge waits for a usable block.
#pragma once

#include <cstdint>

#include "platform/shared_memory.h"
#include "shared/control_block.h"

// Denied: a block is there, but this user may not open it.
enum class LinkResult { Linked, NoDriver, Denied, MapFailed, TooSmall, OtherVersion };

struct BlockLink {
  platform::MappingHandle mapping = -1;
  platform::View view;
  ControlBlock* block = nullptr;  // null while not linked
};

// Opens the block "TQ615" into `link`. On any result but Linked nothing is
// left open, and nothing has been written. `version` receives what an
// OtherVersion block says. The view is guarded (platform::guardView) from
// before its first read until closeBlockLink: a driver that shrinks the block
// costs the program the block, never its life, and then an OtherVersion
// result with platform::guardedViewLost() means that the version was read
// from the zeros that stand in for it.
LinkResult openBlockLink(BlockLink& link, std::int32_t* version = nullptr);
// Unmaps the block, then closes its mapping.
void closeBlockLink(BlockLink& link);
