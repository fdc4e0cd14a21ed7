// The real tq615sim.exe in a Win32 console of its own: publishing "TQ615",
// refusing a name that is taken, and running the controller beside the block.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/win32_console.h"

namespace {

// The published block as another program sees it, or none.
std::optional<std::int32_t> publishedVersion() {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kBlockName);
  if (mapping == nullptr) return std::nullopt;
  std::optional<std::int32_t> version;
  if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
    version = static_cast<const ControlBlock*>(view)->version;
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return version;
}

bool onScreen(const std::string& text) {
  return screenText().find(text) != std::string::npos;
}

// The screen's rows end to end, so that a line the console wrapped reads whole.
std::string screenJoined() {
  std::string text;
  for (const std::string& row : screenRows()) text += row;
  return text;
}

// The status line, once it starts with `start`.
bool lineShows(const std::string& start) {
  return waitUntil([&] {
    for (const std::string& row : screenRows()) {
      if (row.rfind(start, 0) == 0) return true;
    }
    return false;
  });
}

class SimConsoleTest : public testing::Test {
 protected:
  void SetUp() override { resetConsole(); }
};

TEST_F(SimConsoleTest, PublishesTheBlockWhileItRuns) {
  ConsoleProgram sim("tq615sim.exe", {"--seconds", "1"});
  ASSERT_TRUE(waitUntil([] { return publishedVersion() == kBlockVersion; }));
  EXPECT_EQ(sim.waitForExit(), 0);
  EXPECT_EQ(publishedVersion(), std::nullopt) << "the name goes with the stand-in";
}

// A block that another program publishes, in any layout, is never taken over,
// --replace or not: a section lives as long as anyone holds it, so on Windows
// no name is ever stale. What frees the name there is the end of its holders,
// and that is what the refusal says, never --replace.
TEST_F(SimConsoleTest, ATakenNameIsRefused) {
  for (const std::int32_t version : {3, kBlockVersion}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--replace"}}) {
      SCOPED_TRACE(testing::Message() << "version " << version << " " << args.size());
      resetConsole();
      TestBlock driver;
      driver.block().version = version;
      ConsoleProgram sim("tq615sim.exe", args);
      EXPECT_EQ(sim.waitForExit(), 1);
      EXPECT_TRUE(onScreen("tq615sim: the block \"TQ615\" already exists")) << screenText();
      const std::string said = screenJoined();
      EXPECT_NE(said.find("restart the bridge, or end the programs that hold it"),
                std::string::npos)
          << screenText();
      EXPECT_EQ(said.find("--replace"), std::string::npos) << screenText();
      EXPECT_EQ(driver.block().version, version) << "the driver's block is left alone";
    }
  }
}

// A stand-in that ends while others hold its block marks it withdrawn, with
// version 0; the next one publishes into it as into a new one.
TEST_F(SimConsoleTest, AWithdrawnBlockIsPublishedAnew) {
  TestBlock held;
  held.block().version = 0;
  held.block().frequency = 145000000;
  held.block().setMode = 1;
  held.block().unused184[0] = 0x55;
  ConsoleProgram sim("tq615sim.exe", {"--static", "--seconds", "1"});
  ASSERT_TRUE(waitUntil([&] { return held.block().version == kBlockVersion; })) << screenText();
  EXPECT_EQ(held.block().frequency, 438125000u);
  EXPECT_EQ(held.block().setMode, held.block().mode);
  EXPECT_EQ(held.block().unused184[0], 0) << "cleared as a new block is";
  EXPECT_EQ(sim.waitForExit(), 0);
  EXPECT_EQ(held.block().version, 0);
}

TEST_F(SimConsoleTest, RunsTheControllerInThisConsole) {
  ConsoleProgram sim("tq615sim.exe", {"--static", "--", "tq615ctl.exe", "438125+", "a"});
  // The radio carries out the start requests; the controller shows them.
  const std::string quiet = "... *" + std::string(39, ' ');
  ASSERT_TRUE(lineShows("QRG: 438.125 +1.6 AFSK  LOW " + quiet)) << screenText();
  type(kUp);
  EXPECT_TRUE(lineShows("QRG: 438.150 +1.6 AFSK  LOW " + quiet)) << screenText();
  type(kEsc);
  EXPECT_EQ(sim.waitForExit(), 0) << "the controller's exit code";
  EXPECT_EQ(publishedVersion(), std::nullopt);
}

TEST_F(SimConsoleTest, PassesTheControllersRefusalThrough) {
  ConsoleProgram sim("tq615sim.exe", {"--layout", "5", "--", "tq615ctl.exe"});
  EXPECT_EQ(sim.waitForExit(), 1);
  EXPECT_TRUE(onScreen("\nERROR: Different TQ615 driver version")) << screenText();
}

// Neither program expands a wildcard: the controller is given "*" as it is.
TEST_F(SimConsoleTest, PassesAWildcardThroughAsItIs) {
  ConsoleProgram sim("tq615sim.exe", {"--", "tq615ctl.exe", "*"});
  EXPECT_EQ(sim.waitForExit(), 1);
  EXPECT_TRUE(onScreen("\nUnknown option \"*\"")) << screenText();
}

TEST_F(SimConsoleTest, ACommandThatCannotStartEndsItAll) {
  ConsoleProgram sim("tq615sim.exe", {"--", "no-such-program.exe"});
  EXPECT_EQ(sim.waitForExit(), 127);
  EXPECT_TRUE(onScreen("tq615sim: cannot start \"no-such-program.exe\"")) << screenText();
  EXPECT_EQ(publishedVersion(), std::nullopt);
}

// Ended from outside, the stand-in cannot stop its command itself: Windows
// does, since the command runs in a job that closes with the stand-in.
TEST_F(SimConsoleTest, AStandInEndedFromOutsideTakesItsCommandWithIt) {
  ConsoleProgram sim("tq615sim.exe", {"--", "tq615ctl.exe"});
  ASSERT_TRUE(lineShows("QRG: 438.125")) << screenText();
  const std::vector<DWORD> children = childProcesses(sim.id());
  ASSERT_EQ(children.size(), 1u);
  const std::unique_ptr<void, decltype(&CloseHandle)> ctl(
      OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, children[0]), CloseHandle);
  ASSERT_NE(ctl.get(), nullptr);
  sim.terminate();
  const bool ended =
      WaitForSingleObject(ctl.get(), static_cast<DWORD>(kPatience.count())) == WAIT_OBJECT_0;
  EXPECT_TRUE(ended) << "the controller outlived the stand-in";
  if (!ended) TerminateProcess(ctl.get(), 1);  // so that the next test can take the name
  EXPECT_EQ(publishedVersion(), std::nullopt);
}

// Ctrl+C reaches every program in the console. The stand-in takes it as a
// request to stop: it logs that and gives up the name.
TEST_F(SimConsoleTest, CtrlCStopsTheStandIn) {
  char directory[MAX_PATH];
  GetTempPathA(MAX_PATH, directory);
  const std::string log = std::string(directory) + "tq615sim-test.log";
  DeleteFileA(log.c_str());
  ConsoleProgram sim("tq615sim.exe", {"--log", log});
  ASSERT_TRUE(waitUntil([] { return publishedVersion() == kBlockVersion; }));
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  EXPECT_EQ(sim.waitForExit(), 0);
  EXPECT_EQ(publishedVersion(), std::nullopt);
  std::ifstream file(log);
  const std::string logged{std::istreambuf_iterator<char>(file), {}};
  EXPECT_TRUE(logged.ends_with(" stopped\n")) << logged;
  file.close();
  DeleteFileA(log.c_str());
}

// The controller ends on Ctrl+C too (Windows and Wine differ in its exit
// code), and the stand-in ends with it.
TEST_F(SimConsoleTest, CtrlCEndsTheStandInAndItsCommand) {
  ConsoleProgram sim("tq615sim.exe", {"--", "tq615ctl.exe"});
  ASSERT_TRUE(lineShows("QRG: 438.125")) << screenText();
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  EXPECT_NE(sim.waitForExit(), -1);
  EXPECT_EQ(publishedVersion(), std::nullopt);
}

}  // namespace
