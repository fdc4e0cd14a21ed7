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
  bool guarded = false;           // its view is the one platform::guardView guards
};

// Opens the block "TQ615" into `link`. On any result but Linked nothing is
// left open, and nothing has been written. `version` receives what an
// OtherVersion block says. With `guard`, the view is guarded from before
// its first read until closeBlockLink, for a program that outlives a block
// shrunk under it.
LinkResult openBlockLink(BlockLink& link, std::int32_t* version = nullptr, bool guard = false);
// Unmaps the block, then closes its mapping.
void closeBlockLink(BlockLink& link);
