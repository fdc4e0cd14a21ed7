// The driver's block as a serving program holds it: attached at the first command
// that needs the radio, and followed when the driver goes away, publishes
// its block anew, or shrinks it, even under an access.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shared/block_link.h"

class RadioLink {
 public:
  // `report` hears of every change: attached, gone, refused and why.
  explicit RadioLink(std::function<void(const std::string&)> report);
  ~RadioLink();
  RadioLink(const RadioLink&) = delete;
  RadioLink& operator=(const RadioLink&) = delete;

  // The block that the name "TQ615" names now, attached if need be; null when
  // none is usable. Never one that the name no longer names.
  ControlBlock* radio();
  // How many times a block was attached so far.
  std::uint64_t attachments() const { return attachments_; }

 private:
  void attach();
  void detach();
  void enter(LinkResult state, std::int32_t version);

  std::function<void(const std::string&)> report_;
  BlockLink link_;
  platform::ObjectId id_;
  // The last state reported, to report each change once.
  bool reported_ = false;
  LinkResult state_ = LinkResult::NoDriver;
  std::int32_t version_ = 0;
  std::uint64_t attachments_ = 0;
};
