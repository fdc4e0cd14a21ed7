#include "ctl/attach_block.h"

#include <cstring>

#include "ctl/console_platform.h"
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
  switch (openBlockLink(gLink)) {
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
  // A driver that shrinks the block cuts the ground from under us.
  platform::endOnLostView(gLink.view, kCommunicationError);
  return gLink.block;
}

void releaseBlock() {
  closeBlockLink(gLink);
}
