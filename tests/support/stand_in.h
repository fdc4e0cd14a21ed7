// Test support: the real driver stand-in publishing the block for a test, with
// no signal on the air, so that the radio changes only on request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/terminal.h"

class StandIn {
 public:
  // Starts it, with `latencyMs` or its own and `options` beside, and waits
  // until it has published.
  explicit StandIn(std::optional<int> latencyMs = std::nullopt,
                   const std::vector<std::string>& options = {});
  // Stops it. Only a stand-in that had to be killed leaves its block behind,
  // and that one is removed here.
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool published() const { return published_; }
  // Its log, on its terminal.
  ProgramSession& session() { return *session_; }

 private:
  std::optional<ProgramSession> session_;
  bool published_ = false;
};
