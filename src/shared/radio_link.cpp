#include "shared/radio_link.h"

#include <utility>

namespace {

constexpr const char* kShrank = "the block \"TQ615\" shrank while in use: attaching anew";

}  // namespace

RadioLink::RadioLink(std::function<void(const std::string&)> report) : report_(std::move(report)) {}

RadioLink::~RadioLink() {
  if (link_.block != nullptr) closeBlockLink(link_);
}

ControlBlock* RadioLink::radio() {
  if (link_.block != nullptr && platform::guardedViewLost()) {
    // A command's access found the object shorter than the view, which has
    // read zeros since.
    detach();
    report_(kShrank);
  }
  if (link_.block != nullptr) {
    switch (platform::nameState(kBlockName, id_)) {
      case platform::NameState::Same:
        // Where a block outlives its driver (Windows), the stand-in marks it
        // withdrawn on its way out by another version.
        if (link_.block->version == kBlockVersion) return link_.block;
        detach();
        break;
      case platform::NameState::Gone:
        detach();
        enter(LinkResult::NoDriver, 0);
        return nullptr;
      case platform::NameState::Other:
        detach();
        report_("the block \"TQ615\" was published anew or resized");
        break;
    }
  }
  attach();
  return link_.block;
}

void RadioLink::attach() {
  std::int32_t version = 0;
  LinkResult result = openBlockLink(link_, &version);
  if (result == LinkResult::OtherVersion && platform::guardedViewLost()) {
    // The version was read from zeros, not from a block of another layout.
    report_(kShrank);
    return;
  }
  if (result == LinkResult::Linked) {
    const std::optional<platform::ObjectId> id = platform::objectId(link_.mapping);
    if (id) {
      id_ = *id;
    } else {
      closeBlockLink(link_);
      result = LinkResult::MapFailed;
    }
  }
  // Every attach is news: the one before may have been to another block.
  if (result == LinkResult::Linked) {
    reported_ = false;
    ++attachments_;
  }
  enter(result, version);
}

void RadioLink::detach() {
  closeBlockLink(link_);
}

void RadioLink::enter(LinkResult state, std::int32_t version) {
  if (reported_ && state == state_ && version == version_) return;
  reported_ = true;
  state_ = state;
  version_ = version;
  switch (state) {
    case LinkResult::Linked:
      report_("attached to the driver's block \"TQ615\"");
      break;
    case LinkResult::NoDriver:
      report_("no driver publishes the block \"TQ615\": the radio is off until one does");
      break;
    case LinkResult::Denied:
      report_("may not open the block \"TQ615\": run as the user that owns it");
      break;
    case LinkResult::MapFailed:
      report_("cannot map the block \"TQ615\"");
      break;
    case LinkResult::TooSmall:
      report_("the block \"TQ615\" is shorter than its layout: not using it");
      break;
    case LinkResult::OtherVersion:
      report_("the block \"TQ615\" has layout version " + std::to_string(version) + ", not " +
              std::to_string(kBlockVersion) + ": not using it");
      break;
  }
}
