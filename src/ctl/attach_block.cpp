/*
 * Attaches the controller to the driver's block through openBlockLink and turns each failing
 * LinkResult into a printed message and exit code 1. The link stays in gLink until releaseBlock
 * closes it. blockLost and endOnLostBlock let later code notice a block shrunk under the view and
 * end the same way.
 */
#include "ctl/attach_block.h"

#include <cstring>

#include "ctl/console_platform.h"
#include "platform/shared_memory.h"
#include "shared/block_link.h"

namespace {

inline constexpr const char* kCommunicationError = "\nCommunication error";

// Held from attachBlock until the process ends.
BlockLink gLink;

[[noreturn]] void fail(const char* message) {
  platform::writeText(message, std::strlen(message));
  platform::exitProcess(1);
}

}  // namespace

ControlBlock* attachBlock() {
  const LinkResult result = openBlockLink(gLink);
  // Shrunk under the check: the version was read from zeros.
  if (result == LinkResult::OtherVersion && blockLost()) endOnLostBlock();
  // The switch has no default, and each failing case ends in fail, which never returns, so no case
  // runs into the next.
  switch (result) {
    case LinkResult::Linked:
      break;
    case LinkResult::NoDriver:
    case LinkResult::Denied:
      fail("\nERROR: Hopline not running or TQ615 driver not found");
    case LinkResult::MapFailed:
      fail(kCommunicationError);
    case LinkResult::TooSmall:
      fail("\nERROR: TQ615 control block too small");
    case LinkResult::OtherVersion:
      fail("\nERROR: Different TQ615 driver version");
  }
  // Reached only with LinkResult::Linked.
  return gLink.block;
}

bool blockLost() {
  return platform::guardedViewLost();
}

void endOnLostBlock() {
  fail(kCommunicationError);
}

void releaseBlock() {
  closeBlockLink(gLink);
}
