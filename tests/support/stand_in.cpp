#include "support/stand_in.h"

#include <signal.h>

#include <string>
#include <vector>

StandIn::StandIn(std::optional<int> latencyMs, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {TQ615SIM_PATH, "--static"};
  argv.insert(argv.end(), options.begin(), options.end());
  if (latencyMs) {
    argv.push_back("--latency");
    argv.push_back(std::to_string(*latencyMs));
  }
  session_.emplace(argv);
  published_ = session_->waitForText("published \"TQ615\"");
}

StandIn::~StandIn() {
  session_->signal(SIGTERM);
  const bool removedItsBlock = session_->waitForExit() == 0;
  // The session goes first, so the process has ended before its block is removed.
  session_.reset();
  if (published_ && !removedItsBlock) sim_platform::removeMapping(kBlockName);
}
