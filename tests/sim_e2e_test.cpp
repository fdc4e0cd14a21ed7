// The driver stand-in in a pseudo-terminal, alone and with the real
// controller beside it, against the real "/TQ615".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test must begin with the block name free. SetUp asserts that no block is published and only
// then sets nameWasFree. A run that finds another program's block therefore fails without TearDown
// removing that block.
class SimTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(blockPublished()) << kNameTaken;
    nameWasFree = true;
  }
  void TearDown() override {
    // The session is dropped first, so the check below runs only after the test's session object
    // is gone.
    session.reset();
    if (!nameWasFree) return;  // the block is another program's
    EXPECT_FALSE(blockPublished()) << "the stand-in left its block behind";
    // Only a stand-in of ours can have left it, one that was killed.
    sim_platform::removeMapping(kBlockName);
  }

  // args is taken by value, so putting the tq615sim path in front does not change the caller's
  // vector. Assigning session destroys any earlier session before the new one is returned.
  ProgramSession& start(std::vector<std::string> args, const SessionSetup& setup = {}) {
    args.insert(args.begin(), TQ615SIM_PATH);
    session = std::make_unique<ProgramSession>(args, setup);
    return *session;
  }

  // The stand-in with the controller beside it.
  ProgramSession& startWithController(std::vector<std::string> simArgs,
                                      const std::vector<std::string>& ctlArgs = {}) {
    // Everything after "--" is the command tq615sim runs beside itself: the controller binary
    // followed by its own arguments.
    simArgs.push_back("--");
    simArgs.push_back(TQ615CTL_PATH);
    simArgs.insert(simArgs.end(), ctlArgs.begin(), ctlArgs.end());
    return start(simArgs);
  }

  // Waits until the stand-in alone has published its block.
  bool published() { return session->waitForText("published \"TQ615\""); }

  // True once statusLines finds at least count status lines in the output so far.
  bool drawn(std::size_t count = 1) {
    return session->waitFor(
        [count](const std::string& out) { return statusLines(out).size() >= count; });
  }

  // Waits for a status line that holds `text`; true when one came.
  bool lineShows(const std::string& text) {
    // Only the last status line counts, so text drawn earlier and since replaced does not end the
    // wait.
    return session->waitFor([&text](const std::string& out) {
      const std::vector<std::string> lines = statusLines(out);
      return !lines.empty() && lines.back().find(text) != std::string::npos;
    });
  }

  std::unique_ptr<ProgramSession> session;
  // True only after SetUp saw the name free. TearDown checks and removes the block only then.
  bool nameWasFree = false;
};

// --- Alone ---------------------------------------------------------------------------

TEST_F(SimTest, AloneTakesOverAValidRequestAndLogsARefusal) {
  // "--latency 100" is why the log line checked below reads "carried out in 100 ms".
  start({"--static", "--latency", "100"});
  ASSERT_TRUE(published()) << session->output();
  OpenedBlock driver;
  ControlBlock& block = driver.block();
  EXPECT_EQ(block.version, kBlockVersion);
  EXPECT_EQ(block.frequency, 438125000u);
  EXPECT_EQ(block.mode, ModeFm);

  // Requests are written straight into the shared block. frequency changes only once tq615sim has
  // carried the request out, which is what the wait looks for.
  block.setFrequency = 145500000;
  ASSERT_TRUE(session->waitFor([&](const std::string&) { return block.frequency == 145500000u; }));
  // 7 is not a mode code, so this request must be refused. The 300 ms pause gives a wrong change
  // to mode time to show before mode and setMode are checked.
  block.setMode = 7;
  ASSERT_TRUE(session->waitForText("refused")) << session->output();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(block.mode, ModeFm);
  EXPECT_EQ(block.setMode, 7) << "a refused request is left alone";

  // Each log line starts with a date and a time to the millisecond. The first line ends in "\r\n"
  // because the output comes through the pseudo-terminal.
  const std::regex stamped(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} setFrequency = 145500000 \(145\.500 MHz\): )"
      R"(accepted, carried out in 100 ms\r\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} setMode = 7: refused, not a mode code)");
  EXPECT_TRUE(std::regex_search(session->output(), stamped)) << session->output();
  session->signal(SIGINT);
  EXPECT_EQ(session->waitForExit(), 0);
}

// Each listed signal ends tq615sim with 0 and removes its block. The Case with signal 0 sends
// nothing and relies on "--seconds 1" running out.
TEST_F(SimTest, StopSignalsAndItsOwnTimeRemoveTheBlock) {
  struct Case {
    const char* name;
    int signal;  // 0: --seconds ends it
  };
  for (const Case& c :
       {Case{"SIGINT", SIGINT}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP},
        Case{"SIGQUIT", SIGQUIT}, Case{"SIGUSR1", SIGUSR1}, Case{"SIGUSR2", SIGUSR2},
        Case{"SIGALRM", SIGALRM}, Case{"SIGXCPU", SIGXCPU}, Case{"SIGRTMIN", SIGRTMIN},
        Case{"--seconds", 0}}) {
    SCOPED_TRACE(c.name);
    start(c.signal == 0 ? std::vector<std::string>{"--seconds", "1"} : std::vector<std::string>{});
    ASSERT_TRUE(published()) << session->output();
    EXPECT_TRUE(blockPublished());
    if (c.signal != 0) session->signal(c.signal);
    EXPECT_EQ(session->waitForExit(), 0) << session->output();
    EXPECT_FALSE(blockPublished());
  }
}

// No core files from the stand-ins these tests end by a fault signal.
class NoCoreFiles {
 public:
  // Saves both limits and sets only the soft core limit to 0, keeping the hard limit. The
  // destructor can then put the saved pair back, which raises the soft limit again.
  NoCoreFiles() {
    getrlimit(RLIMIT_CORE, &before_);
    rlimit none = before_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &before_); }
  NoCoreFiles(const NoCoreFiles&) = delete;
  NoCoreFiles& operator=(const NoCoreFiles&) = delete;

 private:
  rlimit before_{};
};

// Each fault signal must still remove the block. The expected exit code is 128 plus the signal
// number, e.g. 128 + 11 = 139 for SIGSEGV on Linux.
TEST_F(SimTest, AFaultSignalRemovesTheBlockAndEndsItByThatSignal) {
  const NoCoreFiles noCoreFiles;
  for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    SCOPED_TRACE(strsignal(signal));
    start({"--static"});
    ASSERT_TRUE(published()) << session->output();
    session->signal(signal);
    EXPECT_EQ(session->waitForExit(), 128 + signal) << session->output();
    EXPECT_FALSE(blockPublished());
  }
}

// Another program cuts the object short under the stand-in, as ftruncate on
// /dev/shm/TQ615 would.
bool truncatePublishedBlock() {
  // Opens the published object by name and uses the handle as a file descriptor to cut it to zero
  // bytes. Returns false if the name is missing or ftruncate fails; the handle is closed either
  // way once opened.
  const std::optional<platform::MappingHandle> handle = platform::openMapping(kBlockName);
  if (!handle) return false;
  const bool truncated = ftruncate(static_cast<int>(*handle), 0) == 0;
  platform::closeMapping(*handle);
  return truncated;
}

// Both cases expect exit 1, the message, and no block left behind. Beside a command, the shell's
// TERM trap prints stopped, and its place in the output before the message shows the order of the
// two steps.
TEST_F(SimTest, ATruncatedBlockIsRemovedAndTheCommandStopped) {
  const std::string message =
      "tq615sim: another program truncated the block \"TQ615\": it is removed, and tq615sim ends";
  const std::string stopped = "the command got SIGTERM";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* ready;
    bool command;
  };
  // ready is the first output that proves each setup is running: tq615sim's publish line alone, or
  // the shell's own "started".
  for (const Case& c : {Case{"alone", {"--static"}, "published \"TQ615\"", false},
                        Case{"beside a command",
                             {"--static", "--", "/bin/sh", "-c",
                              "trap 'echo " + stopped +
                                  "; exit 3' TERM; echo started; while :; do sleep 0.05; done"},
                             "started",
                             true}}) {
    SCOPED_TRACE(c.name);
    start(c.args);
    ASSERT_TRUE(session->waitForText(c.ready)) << session->output();
    ASSERT_TRUE(truncatePublishedBlock());
    EXPECT_EQ(session->waitForExit(), 1) << session->output();
    const std::string& out = session->output();
    const std::size_t said = out.find(message);
    EXPECT_NE(said, std::string::npos) << out;
    if (c.command) {
      EXPECT_LT(out.find(stopped), said) << "the command is stopped first\n" << out;
    }
    EXPECT_FALSE(blockPublished());
  }
}

// A TestBlock takes the name first with version 3. tq615sim must exit 1 with the message and leave
// every byte of that block as the snapshot shows.
TEST_F(SimTest, ATakenNameIsRefused) {
  TestBlock other;
  other.block().version = 3;
  const std::vector<unsigned char> before = other.bytes();
  start({});
  EXPECT_EQ(session->waitForExit(), 1);
  EXPECT_NE(session->output().find("tq615sim: the block \"TQ615\" already exists: a driver or "
                                   "another tq615sim publishes it (--replace removes it if no "
                                   "running program holds it)"),
            std::string::npos)
      << session->output();
  EXPECT_EQ(other.bytes(), before);
}

// A block published as a driver publishes it, but held by another process: a
// forked child keeps it mapped, or only open, until the test lets it go; or
// by nobody, as a driver that was killed leaves it. The test holds none of it.
class DriverBlock {
 public:
  enum class Holder { Mapping, Descriptor, Nobody };

  // Creates a 4096-byte object under the block name and fills byte i with i*7 modulo 256 (byte 40
  // holds 280 - 256 = 24). It then sets version to 3 and keeps a copy of the bytes for untouched.
  // Unless holder is Nobody, a forked keeper holds the mapping or the descriptor until its pipe
  // closes. This process then drops both, so only the keeper, if any, holds the object.
  explicit DriverBlock(Holder holder) {
    platform::MappingHandle handle = -1;
    if (sim_platform::createMapping(kBlockName, 4096, handle) !=
        sim_platform::CreateResult::Created) {
      throw std::runtime_error(kNameTaken);
    }
    id_ = platform::objectId(handle).value();
    const platform::View view = platform::mapView(handle);
    auto* bytes = static_cast<unsigned char*>(view.base);
    for (std::size_t i = 0; i < view.size; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    static_cast<ControlBlock*>(view.base)->version = 3;
    bytes_.assign(bytes, bytes + view.size);
    if (holder != Holder::Nobody) {
      int release[2];
      // O_CLOEXEC keeps both pipe ends out of programs started later by exec. A write end
      // inherited there would stop the keeper's read from ever seeing end of file.
      if (pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
      keeper_ = fork();
      if (keeper_ < 0) throw std::runtime_error("cannot fork");
      if (keeper_ == 0) {
        prctl(PR_SET_NAME, kKeeperName);
        // The keeper is killed if the test process dies, so it cannot outlive a crashed run and
        // keep the block held.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(release[1]);
        // Each kind of holder keeps exactly one hold: a Mapping keeper keeps only the mapped view,
        // a Descriptor keeper only the open descriptor.
        if (holder == Holder::Mapping) close(static_cast<int>(handle));
        if (holder == Holder::Descriptor) munmap(view.base, view.size);
        char byte;
        // read returns 0 once the parent closes release_. Reads broken by a signal are retried, so
        // only that close ends the hold.
        while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
      }
      close(release[0]);
      release_ = release[1];
    }
    platform::unmapView(view);
    platform::closeMapping(handle);
  }
  // Closing release_ lets the keeper exit, and waitpid reaps it. The name is removed only while
  // nameState says it still names the object created here, so a block published later by another
  // program survives.
  ~DriverBlock() {
    if (keeper_ > 0) {
      close(release_);
      waitpid(keeper_, nullptr, 0);
    }
    if (platform::nameState(kBlockName, id_) == platform::NameState::Same) {
      sim_platform::removeMapping(kBlockName);
    }
  }
  DriverBlock(const DriverBlock&) = delete;
  DriverBlock& operator=(const DriverBlock&) = delete;

  static constexpr const char* kKeeperName = "block-keeper";
  pid_t keeper() const { return keeper_; }
  // The name still names this block, with the bytes it was published with.
  bool untouched() const {
    // Fails if the name now names another object, cannot be opened or mapped, or its bytes differ
    // from the snapshot taken at creation.
    if (platform::nameState(kBlockName, id_) != platform::NameState::Same) return false;
    const std::optional<platform::MappingHandle> handle = platform::openMapping(kBlockName);
    if (!handle) return false;
    const platform::View view = platform::mapView(*handle);
    const auto* bytes = static_cast<const unsigned char*>(view.base);
    const bool same =
        bytes != nullptr && std::vector<unsigned char>(bytes, bytes + view.size) == bytes_;
    if (view.base != nullptr) platform::unmapView(view);
    platform::closeMapping(*handle);
    return same;
  }

 private:
  // Identity of the object created in the constructor, compared with whatever the name names now.
  platform::ObjectId id_;
  std::vector<unsigned char> bytes_;
  pid_t keeper_ = -1;
  // Write end of the pipe the keeper waits on; -1 when there is no keeper.
  int release_ = -1;
};

// "--replace" may remove only a block that no process holds. For Nobody, tq615sim publishes its
// own version and ends after one second. Otherwise it exits 1, and its whole output is one line
// naming the keeper by its prctl name and pid.
TEST_F(SimTest, ReplaceRemovesOnlyABlockThatNobodyHolds) {
  using Holder = DriverBlock::Holder;
  for (const Holder holder : {Holder::Mapping, Holder::Descriptor, Holder::Nobody}) {
    SCOPED_TRACE(holder == Holder::Mapping      ? "mapped elsewhere"
                 : holder == Holder::Descriptor ? "open elsewhere"
                                                : "left behind");
    // driver lives to the end of each iteration, so its destructor releases the keeper before the
    // next holder is tried.
    const DriverBlock driver(holder);
    start({"--replace", "--static", "--seconds", "1"});
    if (holder == Holder::Nobody) {
      ASSERT_TRUE(published()) << session->output();
      EXPECT_EQ(OpenedBlock().block().version, kBlockVersion);
      EXPECT_EQ(session->waitForExit(), 0) << session->output();
      EXPECT_FALSE(blockPublished());
      continue;
    }
    EXPECT_EQ(session->waitForExit(), 1);
    const std::string refusal =
        std::string("tq615sim: the block \"TQ615\" is in use by ") + DriverBlock::kKeeperName +
        " (pid " + std::to_string(driver.keeper()) + "), so --replace leaves it alone\r\n";
    EXPECT_EQ(session->output(), refusal);
    EXPECT_TRUE(driver.untouched());
  }
}

// A running stand-in is no stale one. Once its name is removed from outside,
// as rm /dev/shm/TQ615 would, a successor publishes anew, and the first one
// then leaves the successor's name alone.
TEST_F(SimTest, ALiveStandInKeepsItsBlockAndLeavesTheNameToItsSuccessor) {
  // first is separate from the fixture's session, so the start calls below do not destroy it.
  ProgramSession first({TQ615SIM_PATH, "--static"});
  ASSERT_TRUE(first.waitForText("published \"TQ615\"")) << first.output();
  start({"--static", "--replace"});
  EXPECT_EQ(session->waitForExit(), 1);
  EXPECT_NE(session->output().find("is in use by tq615sim (pid " + std::to_string(first.pid()) +
                                   "), so --replace leaves it alone"),
            std::string::npos)
      << session->output();
  {
    // mode following setMode, written through the name, shows the first tq615sim still serves the
    // object under the name after the refused "--replace".
    OpenedBlock kept;
    kept.block().setMode = ModeAfsk;
    EXPECT_TRUE(first.waitFor([&](const std::string&) { return kept.block().mode == ModeAfsk; }))
        << "the first stand-in no longer serves the name's block";
  }

  // Removing the name unlinks it while first keeps its object mapped. The next start can then
  // publish a new object under the same name.
  sim_platform::removeMapping(kBlockName);
  start({"--static"});
  ASSERT_TRUE(published()) << session->output();
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitForExit(), 0) << first.output();
  ASSERT_TRUE(blockPublished()) << "the first stand-in removed its successor's block";
  OpenedBlock successor;  // and it is still the one the successor writes
  successor.block().setMode = ModeAfsk;
  EXPECT_TRUE(
      session->waitFor([&](const std::string&) { return successor.block().mode == ModeAfsk; }));
  session->signal(SIGTERM);
  EXPECT_EQ(session->waitForExit(), 0);
}

// While tq615sim holds the name, constructing a TestBlock must throw instead of taking the name,
// and the published version must stay unchanged.
TEST_F(SimTest, TestsNeverTakeTheNameFromAnotherProgram) {
  start({"--static"});
  ASSERT_TRUE(published()) << session->output();
  EXPECT_THROW(TestBlock{}, std::runtime_error);
  OpenedBlock theirs;
  EXPECT_EQ(theirs.block().version, kBlockVersion) << "the stand-in's block was touched";
  session->signal(SIGTERM);
  EXPECT_EQ(session->waitForExit(), 0);
}

// An unparsable "--latency" value ends the run with exit 1 and its message, even with a command
// given after "--".
TEST_F(SimTest, ABadOptionFailsBeforeAnythingIsPublished) {
  start({"--latency", "soon", "--", "/bin/true"});
  EXPECT_EQ(session->waitForExit(), 1);
  EXPECT_NE(session->output().find("tq615sim: --latency wants milliseconds"), std::string::npos)
      << session->output();
}

TEST_F(SimTest, VersionIsTheProgramsOwnAndPublishesNothing) {
  start({"--version"});
  EXPECT_EQ(session->waitForExit(), 0);
  // TQ615_VERSION is a string literal joined at compile time, so the whole output must be exactly
  // one version line.
  EXPECT_EQ(session->output(), "tq615sim " TQ615_VERSION "\r\n");
  EXPECT_FALSE(blockPublished());
}

TEST_F(SimTest, WithStandardErrorClosedItLogsNothingIntoItsBlock) {
  // Starts tq615sim with standard error closed. Descriptor 2 may then be the next one opened, so a
  // log written to standard error could land in the block; the field checks below show none did.
  start({"--static", "--latency", "20"}, {.closed = {STDERR_FILENO}});
  ASSERT_TRUE(session->waitFor([](const std::string&) { return blockPublished(); }));
  OpenedBlock opened;
  ControlBlock& block = opened.block();
  // The request is logged when it is seen, before it is carried out.
  block.setFrequency = 145500000;
  ASSERT_TRUE(session->waitFor([&block](const std::string&) {
    return block.frequency == 145500000u;
  })) << "the request was carried out";
  EXPECT_EQ(block.version, kBlockVersion);
  EXPECT_EQ(block.setFrequency, 145500000u);
  EXPECT_EQ(block.shift, 0);
  EXPECT_EQ(block.mode, ModeFm);
  EXPECT_EQ(block.power, PowerLow);
  session->signal(SIGTERM);
  EXPECT_EQ(session->waitForExit(), 0);
}

// --- With the controller -------------------------------------------------------------

TEST_F(SimTest, UpShowsTheOldFrequencyUntilTheRadioHasFollowed) {
  // The Up key causes an immediate redraw that still shows 438.125. The new frequency may appear
  // only once the radio follows, no sooner than latency minus 10 ms.
  const auto latency = 400ms;
  startWithController({"--static", "--latency", std::to_string(latency.count())});
  ASSERT_TRUE(lineShows("QRG: 438.125 ")) << session->output();
  // Status lines already drawn are counted so that only those drawn after the key press are
  // checked.
  const std::size_t before = statusLines(session->output()).size();

  const Clock::time_point pressed = Clock::now();
  session->type("\x1b[A");  // Up
  ASSERT_TRUE(lineShows("QRG: 438.150")) << session->output();
  EXPECT_GE(Clock::now() - pressed, latency - 10ms);

  const std::vector<std::string> lines = statusLines(session->output());
  const std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                       lines.end());
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.front().substr(0, 12), "QRG: 438.125") << "the key's own drawing";
  // Every line but the last must still show the old frequency; the last is the one that showed
  // 438.150.
  for (std::size_t i = 0; i + 1 < after.size(); ++i) {
    EXPECT_EQ(after[i].substr(0, 12), "QRG: 438.125") << "nothing new before the radio follows";
  }
  session->type("\x1b");
  EXPECT_EQ(session->waitForExit(), 0);
}

TEST_F(SimTest, PageUpWalksTheLadderOneStepPerKey) {
  startWithController({"--static", "--latency", "50"});
  ASSERT_TRUE(drawn());
  // Each Page Up moves to the next shift: +1.6, +7.6, +9.4, then none. An empty shift is drawn as
  // blanks of the same width.
  for (const char* shift : {"438.125 +1.6 ", "438.125 +7.6 ", "438.125 +9.4 ", "438.125      "}) {
    session->type("\x1b[5~");  // Page Up
    ASSERT_TRUE(lineShows(shift)) << session->output();
  }
  session->type("\x1b");
  EXPECT_EQ(session->waitForExit(), 0);
}

TEST_F(SimTest, LettersChangeModeAndPower) {
  // The controller starts at 145.500 MHz with a +1.6 shift in AFSK, and the status line is drawn
  // at low power first.
  startWithController({"--latency", "50"}, {"145500+", "a"});
  ASSERT_TRUE(lineShows("QRG: 145.500 +1.6 AFSK  LOW ")) << session->output();
  session->type("h");
  ASSERT_TRUE(lineShows("QRG: 145.500 +1.6 AFSK HIGH ")) << session->output();
  session->type("f");
  ASSERT_TRUE(lineShows("QRG: 145.500 +1.6  FSK HIGH ")) << session->output();
  session->type("\x1b");
  EXPECT_EQ(session->waitForExit(), 0);
  // After Escape the terminal settings must match those taken before the run.
  EXPECT_TRUE(sameSettings(session->settingsNow(), session->settingsBefore()));
}

TEST_F(SimTest, TheControllerRefusesALayoutItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // "--layout 5" and "--size 100" make tq615sim publish a block the controller rejects. The output
  // must end with the controller's error followed by kFarewell, and the block must be gone
  // afterwards.
  for (const Case& c : {Case{{"--layout", "5"}, "\r\nERROR: Different TQ615 driver version"},
                        Case{{"--size", "100"}, "\r\nERROR: TQ615 control block too small"}}) {
    SCOPED_TRACE(c.message);
    startWithController(c.args);
    EXPECT_EQ(session->waitForExit(), 1);
    const std::string& out = session->output();
    const std::string expected = c.message + std::string(kFarewell);
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << out;
    EXPECT_FALSE(blockPublished());
  }
}

TEST_F(SimTest, PassesTheCommandsExitCodeThrough) {
  struct Case {
    const char* script;
    int code;
  };
  // The command's exit code becomes tq615sim's. A command killed by a signal gives 128 plus its
  // number, e.g. 128 + 9 = 137 for SIGKILL.
  for (const Case& c : {Case{"exit 0", 0}, Case{"exit 7", 7}, Case{"kill -KILL $$", 128 + SIGKILL},
                        Case{"kill -TERM $$", 128 + SIGTERM}}) {
    SCOPED_TRACE(c.script);
    // The 0.2 s sleep keeps the command alive long enough for the wait to see the block published.
    start({"--", "/bin/sh", "-c", std::string("sleep 0.2; ") + c.script});
    ASSERT_TRUE(session->waitFor([](const std::string&) { return blockPublished(); }))
        << "published while the command runs";
    EXPECT_EQ(session->waitForExit(), c.code);
    EXPECT_FALSE(blockPublished());
    EXPECT_EQ(session->output(), "") << "the terminal is the command's";
  }
}

TEST_F(SimTest, ACommandThatCannotStartEndsItAll) {
  start({"--", "/nonexistent/tq615ctl"});
  // 127 is the code when the command cannot be started, as shells use for a command not found.
  EXPECT_EQ(session->waitForExit(), 127);
  EXPECT_NE(session->output().find("tq615sim: cannot start \"/nonexistent/tq615ctl\""),
            std::string::npos)
      << session->output();
}

TEST_F(SimTest, StoppingTheStandInStopsTheCommand) {
  struct Case {
    const char* name;
    int signal;
    bool typed;  // Ctrl+C reaches both programs; a signal sent to the stand-in
                 // alone ends the command with SIGTERM
    int code;
  };
  // Only the typed Ctrl+C ends the command by SIGINT. In each case where a signal is sent to
  // tq615sim alone, the command ends by SIGTERM, hence 128 + SIGTERM.
  for (const Case& c :
       {Case{"Ctrl+C", SIGINT, true, 128 + SIGINT}, Case{"SIGTERM", SIGTERM, false, 128 + SIGTERM},
        Case{"SIGHUP", SIGHUP, false, 128 + SIGTERM},
        Case{"SIGQUIT", SIGQUIT, false, 128 + SIGTERM},
        Case{"SIGUSR1", SIGUSR1, false, 128 + SIGTERM}}) {
    SCOPED_TRACE(c.name);
    startWithController({"--static"});
    ASSERT_TRUE(drawn());
    if (c.typed) {
      session->type("\x03");
    } else {
      session->signal(c.signal);
    }
    EXPECT_EQ(session->waitForExit(), c.code);
    EXPECT_FALSE(blockPublished());
    EXPECT_TRUE(sameSettings(session->settingsNow(), session->settingsBefore()));
  }
}

TEST_F(SimTest, ACommandThatIgnoresSigtermIsKilled) {
  // The shell ignores TERM, then execs sleep, which keeps that setting, so only SIGKILL can end
  // it.
  start({"--static", "--", "/bin/sh", "-c", "trap '' TERM; echo started; exec sleep 30"});
  ASSERT_TRUE(session->waitForText("started")) << session->output();
  const Clock::time_point stopped = Clock::now();
  session->signal(SIGTERM);
  EXPECT_EQ(session->waitForExit(), 128 + SIGKILL) << session->output();
  // 2.5 s of waiting in all, less 100 ms of slack, gives the 2400 ms floor.
  EXPECT_GE(Clock::now() - stopped, 2400ms) << "half a second to end, then two after SIGTERM";
  EXPECT_FALSE(blockPublished());
}

// Orphans of this test's processes come to it, so that it can see how they end.
class AdoptOrphans {
 public:
  // Makes this process a child subreaper, so orphaned descendants are reparented to it rather than
  // to init, and waitpid here can collect them.
  AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  AdoptOrphans(const AdoptOrphans&) = delete;
  AdoptOrphans& operator=(const AdoptOrphans&) = delete;
};

TEST_F(SimTest, AKilledStandInTakesTheControllerWithIt) {
  const AdoptOrphans adopt;
  // A shell leads the terminal's session, as at a prompt: the stand-in's end
  // alone hangs nothing up. The controller tells its own number and the stand-in's.
  session = std::make_unique<ProgramSession>(std::vector<std::string>{
      "/bin/sh", "-c", "\"$@\"; sleep 30", "sh", TQ615SIM_PATH, "--static", "--", "/bin/sh", "-c",
      "echo \"controller $$ stand-in $PPID.\"; exec \"$0\"", TQ615CTL_PATH});
  // The controller echoes $$, which exec keeps as its own pid, and $PPID, which is tq615sim,
  // before exec'ing the binary passed as $0.
  ASSERT_TRUE(drawn()) << session->output();
  std::smatch numbers;
  const std::string out = session->output();
  ASSERT_TRUE(std::regex_search(out, numbers, std::regex(R"(controller (\d+) stand-in (\d+)\.)")))
      << out;
  const auto controller = static_cast<pid_t>(std::stoi(numbers[1]));
  const auto standIn = static_cast<pid_t>(std::stoi(numbers[2]));

  // SIGKILL gives tq615sim no chance to clean up, so only its own arrangements for the controller
  // can end it.
  ASSERT_EQ(kill(standIn, SIGKILL), 0);
  int status = 0;
  // waitpid on the controller works only because the subreaper made it this test's child once
  // tq615sim died.
  const bool ended = session->waitFor(
      [&](const std::string&) { return waitpid(controller, &status, WNOHANG) == controller; });
  if (!ended) {
    kill(controller, SIGKILL);  // it is this test's child now
    waitpid(controller, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "the controller outlived the stand-in";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(sameSettings(session->settingsNow(), session->settingsBefore()));
  // A killed stand-in cannot remove its block.
  EXPECT_TRUE(blockPublished());
  // Removed here so that TearDown's check for a leftover block still passes.
  sim_platform::removeMapping(kBlockName);
}

TEST_F(SimTest, BesideACommandItLogsOnlyToItsFile) {
  const std::string logPath = testing::TempDir() + "tq615sim_e2e.log";
  // Removes any log left by an earlier run, so an old file cannot satisfy the checks below.
  std::remove(logPath.c_str());
  // First without "--log" and then with it: in neither case may tq615sim write to the terminal,
  // and only the second run fills the file.
  for (bool logged : {false, true}) {
    SCOPED_TRACE(logged ? "--log" : "no log");
    std::vector<std::string> args = {"--static", "--latency", "20"};
    if (logged) args.insert(args.end(), {"--log", logPath});
    startWithController(args, {"439125"});
    ASSERT_TRUE(lineShows("QRG: 439.125")) << session->output();
    session->type("\x1b[C");  // Right: 440.125 MHz, outside the band
    std::this_thread::sleep_for(300ms);
    session->type("\x1b");
    EXPECT_EQ(session->waitForExit(), 0);
    // The refused 440.125 MHz request leaves the frequency at 439.125 in the last status line
    // drawn.
    EXPECT_EQ(statusLines(session->output()).back().substr(0, 12), "QRG: 439.125");
    EXPECT_EQ(session->output().find("setFrequency"), std::string::npos) << session->output();
    EXPECT_EQ(session->output().find("tq615sim"), std::string::npos) << session->output();
  }
  // The file holds only the logged run's lines. Both the accepted start frequency and the refused
  // step must be in it.
  std::ifstream file(logPath);
  std::stringstream log;
  log << file.rdbuf();
  EXPECT_NE(log.str().find("setFrequency = 439125000 (439.125 MHz): accepted"), std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("setFrequency = 440125000 (440.125 MHz): refused, outside the bands"),
            std::string::npos)
      << log.str();
  std::remove(logPath.c_str());
}

}  // namespace
