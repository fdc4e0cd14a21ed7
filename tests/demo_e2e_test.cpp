// scripts/demo as a user runs it: a job of a shell with job control, in a
// pseudo-terminal, on the programs of this build.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/terminal.h"

namespace {

// The processes that `parent` started and that still run.
std::vector<pid_t> childrenOf(pid_t parent) {
  const std::string id = std::to_string(parent);
  std::ifstream list("/proc/" + id + "/task/" + id + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// The shell stays, as a user's shell does: were the demo the session's leader,
// its end would hang up the terminal and so end whatever it left running.
TEST(DemoTest, PassesASigtermOnSoTheBlockGoesAndTheTerminalIsRestored) {
  ASSERT_FALSE(blockPublished()) << kNameTaken;
  ProgramSession shell(
      {"/bin/bash", "-c", "set -m; \"$0\"; echo \"demo ended: $?\"; read -r", TQ615_DEMO_PATH},
      {.environment = {std::string("TQ615_DEMO_PROGRAMS=") + TQ615_PROGRAMS_DIR}});
  ASSERT_TRUE(shell.waitFor([](const std::string& out) { return !statusLines(out).empty(); }))
      << shell.output();
  const std::vector<pid_t> demo = childrenOf(shell.pid());
  ASSERT_EQ(demo.size(), 1u);
  EXPECT_FALSE(sameSettings(shell.settingsNow(), shell.settingsBefore()))
      << "the controller reads the terminal, key by key";

  kill(demo[0], SIGTERM);
  EXPECT_TRUE(shell.waitForText("demo ended: " + std::to_string(128 + SIGTERM))) << shell.output();
  EXPECT_FALSE(blockPublished()) << "the stand-in's block is left";
  EXPECT_TRUE(sameSettings(shell.settingsNow(), shell.settingsBefore()));
  EXPECT_NE(shell.output().find(std::string(kFarewell) + "demo ended:"), std::string::npos)
      << "the controller gives the terminal back before the demo ends\n"
      << shell.output();
  // Whatever a failing demo left behind in its job's process group, which
  // then removes its block.
  kill(-demo[0], SIGTERM);
  shell.type("\n");
  EXPECT_EQ(shell.waitForExit(), 0);
}

}  // namespace
