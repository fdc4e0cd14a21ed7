#include "control_block.h"

#include <cstring>

#include "platform/platform.h"

namespace {

inline constexpr const char* kCommunicationError = "\nCommunication error";

// Held from attachBlock until the process ends.
platform::MappingHandle gMapping;
platform::View gView;

[[noreturn]] void fail(const char* message) {
  platform::writeText(message, std::strlen(message));
  platform::exitProcess(1);
}

}  // namespace

ControlBlock* attachBlock() {
  std::optional<platform::MappingHandle> mapping = platform::openMapping(kBlockName);
  if (!mapping) fail("\nERROR: Hopline not running or TQ615 driver not found");
  gMapping = *mapping;

  gView = platform::mapView(gMapping);
  if (gView.base == nullptr) {
    platform::closeMapping(gMapping);
    fail(kCommunicationError);
  }
  // Touching a mapping past its end kills the process, so a short block is
  // refused before any field of it is read.
  const char* refusal = nullptr;
  auto* block = static_cast<ControlBlock*>(gView.base);
  if (gView.size < kWatchedBytes) {
    refusal = "\nERROR: TQ615 control block too small";
  } else if (block->version != kBlockVersion) {
    refusal = "\nERROR: Different TQ615 driver version";
  }
  if (refusal != nullptr) {
    releaseBlock();
    fail(refusal);
  }
  // A driver that shrinks the block cuts the ground from under us.
  platform::endOnLostView(gView, kCommunicationError);
  return block;
}

void releaseBlock() {
  platform::unmapView(gView);
  platform::closeMapping(gMapping);
}
