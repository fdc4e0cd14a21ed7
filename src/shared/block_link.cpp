/*
 * Opens the driver's shared block and checks it, leaving the link either fully linked or with
 * nothing open. The steps run in order: mapping, view, guard, size check, then version check.
 */
#include "shared/block_link.h"

LinkResult openBlockLink(BlockLink& link, std::int32_t* version) {
  bool denied = false;
  const std::optional<platform::MappingHandle> mapping = platform::openMapping(kBlockName, &denied);
  if (!mapping) return denied ? LinkResult::Denied : LinkResult::NoDriver;
  link.mapping = *mapping;
  link.view = platform::mapView(link.mapping);
  // No guard is set yet, so only the mapping needs closing.
  if (link.view.base == nullptr) {
    platform::closeMapping(link.mapping);
    return LinkResult::MapFailed;
  }
  platform::guardView(link.view);
  // Touching a mapping past its end kills the process, so a short block is
  // refused before any field of it is read.
  auto* block = static_cast<ControlBlock*>(link.view.base);
  LinkResult result = LinkResult::Linked;
  if (link.view.size < kWatchedBytes) {
    result = LinkResult::TooSmall;
  } else if (const std::int32_t found = block->version; found != kBlockVersion) {
    if (version != nullptr) *version = found;
    result = LinkResult::OtherVersion;
  }
  // closeBlockLink also unguards and resets the link, so block stays null on failure.
  if (result != LinkResult::Linked) {
    closeBlockLink(link);
    return result;
  }
  link.block = block;
  return result;
}

void closeBlockLink(BlockLink& link) {
  platform::unguardView();
  platform::unmapView(link.view);
  platform::closeMapping(link.mapping);
  // The reset leaves block null, marking the link as not linked.
  link = BlockLink{};
}
