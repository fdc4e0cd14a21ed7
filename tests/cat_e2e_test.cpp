// tq615cat on a pseudo-terminal of its own, against the real driver stand-in
// or a block the test publishes, driven by Hamlib's TS-2000 backend (rigctl
// -m 2014 and the Python binding) and by raw bytes on the port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/bridge.h"
#include "support/cat_line.h"
#include "support/example_radio.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;

// A stand-in quick enough for tests that wait on it many times.
constexpr int kQuickLatencyMs = 30;

// Whether `answers` is nothing but "?;" repeated.
bool onlyRefusals(std::string_view answers) {
  for (std::size_t at = 0; at < answers.size(); at += 2) {
    if (answers.substr(at, 2) != "?;") return false;
  }
  return true;
}

std::size_t lineCount(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += c == '\n' ? 1 : 0;
  return count;
}

class CatTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(blockPublished()) << kNameTaken; }

  void TearDown() override {
    cat.reset();
    controller.reset();
    stopStandIn();
  }

  // No latency given: the stand-in's own.
  void startStandIn(std::optional<int> latencyMs = std::nullopt,
                    const std::vector<std::string>& options = {}) {
    standIn = std::make_unique<StandIn>(latencyMs, options);
    ASSERT_TRUE(standIn->published()) << standIn->session().output();
  }

  void stopStandIn() { standIn.reset(); }

  void startCat(const std::vector<std::string>& options = {}) {
    StartedCat started = launchCat(options);
    cat = std::move(started.session);
    link = started.link;
    ASSERT_TRUE(started.serving) << cat->output();
  }

  // Sends `request` and expects `expected` back, byte for byte.
  void expectAnswer(CatClient& client, std::string_view request, std::string_view expected) {
    ASSERT_TRUE(client.send(request)) << request;
    std::size_t count = 0;
    for (char c : expected) count += c == ';' ? 1 : 0;
    EXPECT_EQ(client.receive(count), expected) << "to " << request;
  }

  std::unique_ptr<StandIn> standIn;
  std::unique_ptr<ProgramSession> cat;
  std::string link;
  std::unique_ptr<ProgramSession> controller;
};

// --- Hamlib's TS-2000 backend ----------------------------------------------------------

// Each command a run of its own, as a script would run them, in order: each
// starts from what the one before left. No error may show at rigctl's
// default verbosity.
TEST_F(CatTest, RigctlReadsAndTunesTheStandIn) {
  REQUIRE_CLIENT(!findOnPath("rigctl").empty(), "rigctl (libhamlib-utils)");
  ASSERT_NO_FATAL_FAILURE(startStandIn(kQuickLatencyMs));
  ASSERT_NO_FATAL_FAILURE(startCat());
  struct Case {
    std::vector<std::string> commands;
    const char* out;
  };
  // The stand-in starts on 438.125 MHz, FM, low power (5 W), receiving.
  for (const Case& c : {
           Case{{"get_powerstat"}, "1\n"},
           Case{{"f"}, "438125000\n"},
           Case{{"F", "145500000"}, ""},
           Case{{"f"}, "145500000\n"},
           Case{{"m"}, "FM\n12000\n"},
           Case{{"M", "RTTY", "0"}, ""},
           Case{{"m"}, "RTTY\n1500\n"},
           Case{{"M", "FM", "0"}, ""},
           Case{{"m"}, "FM\n12000\n"},
           // Hamlib reads the TS-2000's power in watts as a share of 100 W,
           // and sets a share of the range it finds by asking for 0 and
           // 255 W: 5 to 15 W here.
           Case{{"l", "RFPOWER"}, "0.050000\n"},
           Case{{"L", "RFPOWER", "1"}, ""},
           Case{{"l", "RFPOWER"}, "0.150000\n"},
           Case{{"L", "RFPOWER", "0"}, ""},
           Case{{"l", "RFPOWER"}, "0.050000\n"},
           Case{{"l", "STRENGTH"}, "-54\n"},
           Case{{"t"}, "0\n"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.commands));
    const ProgramResult result = runCatRigctl(link, c.commands);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CatTest, PythonBindingTunesTheStandIn) {
  REQUIRE_CLIENT(pythonBindingInstalled(), "Hamlib for /usr/bin/python3 (python3-hamlib)");
  ASSERT_NO_FATAL_FAILURE(startStandIn(kQuickLatencyMs));
  ASSERT_NO_FATAL_FAILURE(startCat());
  const char* script = R"(
import sys
import Hamlib
Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
rig = Hamlib.Rig(2014)
rig.set_conf("rig_pathname", sys.argv[1])
rig.open()
print(rig.error_status, int(rig.get_freq()))
rig.set_freq(Hamlib.RIG_VFO_CURR, 438650000)
print(rig.error_status, int(rig.get_freq()))
mode, passband = rig.get_mode()
print(Hamlib.rig_strrmode(mode))
print(rig.get_powerstat())
rig.close()
)";
  const ProgramResult result = runProgram({kSystemPython, "-c", script, link}, 3 * kPatience);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "0 438125000\n0 438650000\nFM\n1\n") << result.err;
  EXPECT_EQ(result.err, "");
}

// --- Raw commands ----------------------------------------------------------------------

// Hamlib's backend has no calls for the repeater shift: a program sends OS
// and OF itself. The stand-in takes the ladder's steps and refuses the rest.
TEST_F(CatTest, RawCommandsMoveTheShiftAndARefusalNeverLooksDone) {
  ASSERT_NO_FATAL_FAILURE(startStandIn(kQuickLatencyMs));
  ASSERT_NO_FATAL_FAILURE(startCat());
  CatClient client(link);
  ASSERT_TRUE(client.opened());
  expectAnswer(client, "OS;", "OS0;");
  // Simplex: an offset waits for a direction.
  expectAnswer(client, "OF007600000;OS;OF;", "OS0;OF007600000;");
  expectAnswer(client, "OS2;OS;OF;", "OS2;OF007600000;");
  expectAnswer(client, "OF001600000;OF;OS;", "OF001600000;OS2;");
  expectAnswer(client, "OS1;OS;", "OS1;");
  expectAnswer(client, "OS0;OS;", "OS0;");

  // Below the bands: the stand-in refuses it, and the radio is where it was.
  ASSERT_TRUE(client.send("FA00014074000;FA;"));
  const std::string answers = client.receive(2);
  EXPECT_TRUE(answers.ends_with("FA00438125000;")) << answers;
  EXPECT_TRUE(onlyRefusals(answers.substr(0, answers.size() - 14))) << answers;
}

// Bytes no program sends put nothing out of step: each is answered or
// dropped, nothing is written to the block, and the next command is
// answered as ever.
TEST_F(CatTest, BadBytesNeverPutTheLineOutOfStep) {
  TestBlock driver;
  showExampleRadio(driver.block());
  markRequests(driver.block());
  const std::vector<unsigned char> before = driver.bytes();
  ASSERT_NO_FATAL_FAILURE(startCat());
  CatClient client(link);
  ASSERT_TRUE(client.opened());
  const std::string noise = std::string("\0\xff\x1b[A;", 6) + "ZZ;;FA123;MD7;PC12;TX;TX1;" +
                            std::string(5000, 'F') + ";" + "\r\n" + std::string(300, ';');
  ASSERT_TRUE(client.send(noise + "ID;"));
  const std::string answers = client.receiveFor(500ms);
  ASSERT_TRUE(answers.ends_with("ID019;")) << answers;
  EXPECT_TRUE(onlyRefusals(answers.substr(0, answers.size() - 6))) << answers;
  expectAnswer(client, "FA;", "FA00438125000;");
  EXPECT_EQ(driver.bytes(), before) << "nothing written";
  EXPECT_TRUE(cat->running());
}

// With echo on, as stty sane leaves a terminal, the pseudo-terminal would
// hand every answer back as a command, and "?;" answers "?;" for ever.
TEST_F(CatTest, EchoSwitchedOnByAProgramStartsNoStorm) {
  TestBlock driver;
  showExampleRadio(driver.block());
  ASSERT_NO_FATAL_FAILURE(startCat());
  CatClient client(link);
  ASSERT_TRUE(client.opened());
  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios settings{};
  ASSERT_EQ(tcgetattr(fd, &settings), 0);
  settings.c_lflag |= ECHO;
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
  close(fd);
  ASSERT_TRUE(client.send("ID;"));
  const std::string answers = client.receiveFor(300ms);
  EXPECT_TRUE(answers == "ID019;") << answers.substr(0, 60) << "... " << answers.size() << " bytes";
}

// A program that sends faster than it reads loses nothing: once the port
// holds all it can, the rest waits, and comes when it reads.
TEST_F(CatTest, AProgramThatReadsLateGetsEveryAnswerInOrder) {
  TestBlock driver;
  showExampleRadio(driver.block());
  ASSERT_NO_FATAL_FAILURE(startCat());
  CatClient client(link);
  ASSERT_TRUE(client.opened());
  constexpr int kCommands = 5000;
  std::string commands;
  std::string expected;
  for (int i = 0; i < kCommands; ++i) {
    commands += i % 2 == 0 ? "ID;" : "FA;";
    expected += i % 2 == 0 ? "ID019;" : "FA00438125000;";
  }
  ASSERT_TRUE(client.send(commands));
  std::this_thread::sleep_for(200ms);
  const std::string answers = client.receive(kCommands);
  EXPECT_TRUE(answers == expected) << answers.size() << " of " << expected.size() << " bytes";
  expectAnswer(client, "ID;", "ID019;");
}

// A program that opens the line finds only the answers to its own commands,
// as a serial port starts clean for each program: none of those meant for
// the one before (answers it left unread, Auto Information's reports, the
// answer to a set that settled after it left). What that one asked is still
// carried out first.
TEST_F(CatTest, AProgramThatOpensTheLineFindsOnlyItsOwnAnswers) {
  TestBlock driver;
  showExampleRadio(driver.block());
  ASSERT_NO_FATAL_FAILURE(startCat());
  {
    CatClient first(link);
    ASSERT_TRUE(first.opened());
    ASSERT_TRUE(first.send("AI2;ID;IF;"));
    std::this_thread::sleep_for(100ms);
    driver.block().frequency = 145500000;
    std::this_thread::sleep_for(100ms);
    // No driver follows: refused at its deadline, after the program has left.
    ASSERT_TRUE(first.send("FA00014074000;"));
    std::this_thread::sleep_for(50ms);
  }
  // As long as a program takes to start.
  std::this_thread::sleep_for(50ms);
  CatClient second(link);
  ASSERT_TRUE(second.opened());
  expectAnswer(second, "FA;", "FA00145500000;");
  EXPECT_EQ(second.receiveFor(200ms), "") << "Auto Information is off for it";
  EXPECT_EQ(driver.block().setFrequency, 14074000u);
}

// --- Auto Information -----------------------------------------------------------------

// Up at the controller's keyboard asks the stand-in for 25 kHz more; once
// the stand-in has followed, the change comes down the CAT line unasked.
TEST_F(CatTest, AutoInformationSendsAKeyPressedAtTheController) {
  ASSERT_NO_FATAL_FAILURE(startStandIn(kQuickLatencyMs));
  ASSERT_NO_FATAL_FAILURE(startCat());
  CatClient client(link);
  ASSERT_TRUE(client.opened());
  controller = std::make_unique<ProgramSession>(std::vector<std::string>{TQ615CTL_PATH});
  ASSERT_TRUE(controller->waitFor([](const std::string& out) { return !statusLines(out).empty(); }))
      << controller->output();

  // Off, nothing comes unasked.
  expectAnswer(client, "AI;", "AI0;");
  controller->type("\x1b[A");
  EXPECT_EQ(client.receiveFor(300ms), "");
  expectAnswer(client, "FA;", "FA00438150000;");

  // The state it knows from IF is no news.
  expectAnswer(client, "AI2;AI;IF;", "AI2;IF00438150000     +000000000040000010;");
  EXPECT_EQ(client.receiveFor(200ms), "");
  controller->type("\x1b[A");
  const std::string pushed = client.receive(1);
  EXPECT_TRUE(pushed.starts_with("IF00438175000")) << pushed;
  EXPECT_EQ(pushed.size(), 38u) << pushed;
  // Once, not again for the same state.
  EXPECT_EQ(client.receiveFor(200ms), "");
}

// --- The driver comes and goes --------------------------------------------------------

// The port stays open throughout: the program on it sees a switched-off
// radio, then the radio, then a switched-off radio again.
TEST_F(CatTest, AnswersAsASwitchedOffRadioUntilADriverComes) {
  ASSERT_NO_FATAL_FAILURE(startCat({"-v"}));
  CatClient client(link);
  ASSERT_TRUE(client.opened());
  expectAnswer(client, "ID;PS;", "ID019;PS0;");
  ASSERT_TRUE(client.send("FA;"));
  EXPECT_TRUE(onlyRefusals(client.receive(1))) << "a radio that is off tells no frequency";

  ASSERT_NO_FATAL_FAILURE(startStandIn(kQuickLatencyMs));
  expectAnswer(client, "PS;FA;", "PS1;FA00438125000;");
  expectAnswer(client, "FA00145500000;FA;", "FA00145500000;");

  stopStandIn();
  expectAnswer(client, "PS;", "PS0;");
  ASSERT_NO_FATAL_FAILURE(startStandIn(kQuickLatencyMs));
  expectAnswer(client, "PS;FA;", "PS1;FA00438125000;");
  EXPECT_TRUE(cat->waitForText("attached to the driver's block")) << cat->output();
}

// The driver that refused a set is replaced by one that can carry it out:
// the same set again is written and carried out, not refused from memory.
TEST_F(CatTest, ARefusalIsForgottenOnceTheDriverIsReplaced) {
  ASSERT_NO_FATAL_FAILURE(startStandIn(kQuickLatencyMs));
  ASSERT_NO_FATAL_FAILURE(startCat());
  CatClient client(link);
  ASSERT_TRUE(client.opened());
  expectAnswer(client, "FA00014074000;", "?;");
  expectAnswer(client, "FA00014074000;", "?;");
  stopStandIn();
  ASSERT_NO_FATAL_FAILURE(startStandIn(kQuickLatencyMs, {"--band", "14000-14350"}));
  expectAnswer(client, "FA00014074000;FA;", "FA00014074000;");
}

// A driver slower than the deadline: its sets are answered "?;", though it
// carries them out after; --set-timeout gives it the time it needs.
TEST_F(CatTest, TheSetTimeoutGivesASlowDriverTime) {
  ASSERT_NO_FATAL_FAILURE(startStandIn(1000));
  ASSERT_NO_FATAL_FAILURE(startCat());
  {
    CatClient client(link);
    ASSERT_TRUE(client.opened());
    expectAnswer(client, "FA00145500000;", "?;");
    std::this_thread::sleep_for(400ms);
    expectAnswer(client, "FA;", "FA00145500000;");
  }
  ASSERT_NO_FATAL_FAILURE(startCat({"--set-timeout", "3000"}));
  CatClient client(link);
  ASSERT_TRUE(client.opened());
  expectAnswer(client, "FA00145000000;FA;", "FA00145000000;");
}

// --- Its port ---------------------------------------------------------------------------

// A device it is given, here the far end of a pseudo-terminal the test holds:
// served raw; once the test lets go of it, tq615cat ends, rather than
// waking for ever on a line that hung up.
TEST_F(CatTest, ServesADeviceAndEndsWhenItHangsUp) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  // Or tq615cat would hold this end open too.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  cat = std::make_unique<ProgramSession>(
      std::vector<std::string>{TQ615CAT_PATH, "-v", "-s", "4800", name});
  ASSERT_TRUE(cat->waitForText("serving")) << cat->output();
  EXPECT_NE(cat->output().find(std::string(name) + " at 4800 baud, 8N1"), std::string::npos)
      << cat->output();
  ASSERT_EQ(write(master, "ID;", 3), 3);
  char answer[16] = {};
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (got < 6 && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = read(master, answer + got, sizeof answer - 1 - got);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  EXPECT_STREQ(answer, "ID019;");
  close(master);
  EXPECT_EQ(cat->waitForExit(), 1);
  EXPECT_NE(cat->output().find("hung up"), std::string::npos) << cat->output();
}

// As terminal programs leave a port: set raw at 9600 while served, and as it
// was found once stopped. The device is the far end of a pseudo-terminal
// pair that the test holds, whose settings it reads back.
TEST_F(CatTest, StopSignalsPutBackTheDevicesSettings) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios found{};
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    cfsetspeed(&found, B19200);
    found.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(slave, &found), 0);

    cat = std::make_unique<ProgramSession>(std::vector<std::string>{TQ615CAT_PATH, "-v", name});
    ASSERT_TRUE(cat->waitForText("serving")) << cat->output();
    termios served{};
    ASSERT_EQ(tcgetattr(slave, &served), 0);
    EXPECT_EQ(cfgetospeed(&served), B9600);
    EXPECT_EQ(served.c_lflag & (ICANON | ECHO), 0u);
    cat->signal(signal);
    EXPECT_EQ(cat->waitForExit(), 0) << cat->output();
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(sameSettings(after, found));
    EXPECT_EQ(cfgetospeed(&after), B19200);
    close(slave);
    close(master);
  }
}

TEST_F(CatTest, StopSignalsEndItWithExitCodeZeroAndTakeItsLink) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_NO_FATAL_FAILURE(startCat());
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_TRUE(std::string_view(target).starts_with("/dev/pts/")) << target;
    {
      CatClient client(link);
      expectAnswer(client, "ID;", "ID019;");
    }
    cat->signal(signal);
    EXPECT_EQ(cat->waitForExit(), 0) << cat->output();
    EXPECT_FALSE(isSymbolicLink(link));
  }
}

// However a run ends, the next one at the same link starts, though its
// pseudo-terminal most often takes the number of the one that ended: only a
// link that a live tq615cat serves is refused, naming its process.
TEST_F(CatTest, StartsAgainAtItsLinkAfterAKillAndRefusesOnlyALiveOne) {
  ASSERT_NO_FATAL_FAILURE(startCat());
  ProgramSession second({TQ615CAT_PATH, "--pty", link});
  EXPECT_EQ(second.waitForExit(), 1);
  EXPECT_NE(second.output().find("process " + std::to_string(cat->pid())), std::string::npos)
      << second.output();
  EXPECT_EQ(lineCount(second.output()), 1u) << second.output();
  {
    CatClient client(link);
    expectAnswer(client, "ID;", "ID019;");
  }

  cat->signal(SIGKILL);
  EXPECT_EQ(cat->waitForExit(), 128 + SIGKILL);
  ASSERT_TRUE(isSymbolicLink(link)) << "a killed run leaves its link";
  ProgramSession restarted({TQ615CAT_PATH, "-v", "--pty", link});
  ASSERT_TRUE(restarted.waitForText("serving the pseudo-terminal")) << restarted.output();
  {
    CatClient client(link);
    ASSERT_TRUE(client.opened());
    expectAnswer(client, "ID;", "ID019;");
  }
  restarted.signal(SIGTERM);
  EXPECT_EQ(restarted.waitForExit(), 0) << restarted.output();
  EXPECT_FALSE(isSymbolicLink(link));
  EXPECT_NE(access(lockFileOf(link).c_str(), F_OK), 0) << "its lock file removed";
}

// A reader of its log that goes away, as a pipe to tee that ends: the log's
// lines are lost, the line is served on.
TEST_F(CatTest, ALogReaderThatGoesAwayEndsNothing) {
  TestBlock driver;
  showExampleRadio(driver.block());
  SessionSetup setup;
  setup.errorUnread = true;
  StartedCat started = launchCat({"-vv"}, setup);
  cat = std::move(started.session);
  link = started.link;
  ASSERT_TRUE(started.serving);
  cat->closeErrorReader();
  CatClient client(link);
  ASSERT_TRUE(client.opened());
  expectAnswer(client, "ID;", "ID019;");
  expectAnswer(client, "FA;", "FA00438125000;");
  EXPECT_TRUE(cat->running());
}

// What is in the link's place is never replaced, but for a link that a run
// killed before it could remove it left behind: one to a pseudo-terminal
// that is gone.
TEST_F(CatTest, ReplacesOnlyAStaleLinkOfItsOwn) {
  struct Case {
    const char* what;
    std::string target;  // empty: a plain file
    bool replaced;
  };
  const std::string file = freshLinkPath();
  std::ofstream(file) << "kept";
  for (const Case& c : {
           Case{"a plain file", "", false},
           Case{"a link to a file", file, false},
           Case{"a link to a pseudo-terminal in use",
                ttyname(STDIN_FILENO) != nullptr ? ttyname(STDIN_FILENO) : "/dev/pts/ptmx", false},
           Case{"a link to a pseudo-terminal that is gone", "/dev/pts/987654", true},
       }) {
    SCOPED_TRACE(c.what);
    const std::string path = freshLinkPath();
    if (c.target.empty()) {
      std::ofstream(path) << "mine";
    } else {
      ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0);
    }
    ProgramSession run({TQ615CAT_PATH, "--pty", path});
    if (c.replaced) {
      ASSERT_TRUE(run.waitFor([&](const std::string&) {
        char target[256] = {};
        return readlink(path.c_str(), target, sizeof target - 1) > 0 &&
               std::string_view(target) != c.target;
      }));
      run.signal(SIGTERM);
      EXPECT_EQ(run.waitForExit(), 0);
      EXPECT_FALSE(isSymbolicLink(path));
    } else {
      EXPECT_EQ(run.waitForExit(), 1);
      EXPECT_NE(run.output().find(path), std::string::npos) << run.output();
      EXPECT_EQ(lineCount(run.output()), 1u) << run.output();
      if (c.target.empty()) {
        std::ifstream kept(path);
        std::string text;
        kept >> text;
        EXPECT_EQ(text, "mine");
      } else {
        char target[256] = {};
        ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string_view(target), c.target);
      }
    }
    unlink(path.c_str());
  }
  unlink(file.c_str());
}

TEST_F(CatTest, ABadOptionOrADeviceItCannotOpenEndsItWithOneLine) {
  const std::string file = freshLinkPath();
  std::ofstream(file) << "no device";
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  for (const Case& c : {
           Case{{"--bogus", "/dev/ttyS0"}, "--bogus"},
           Case{{"-s", "9601", "/dev/ttyS0"}, "9601"},
           Case{{}, "no line"},
           Case{{"/nonexistent/ttyUSB0"}, "/nonexistent/ttyUSB0"},
           Case{{file}, file + " is no serial device"},
           Case{{"--pty", "/nonexistent/dir/link"}, "/nonexistent/dir/link"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), TQ615CAT_PATH);
    ProgramSession refused(argv);
    EXPECT_EQ(refused.waitForExit(), 1);
    EXPECT_NE(refused.output().find(c.named), std::string::npos) << refused.output();
    EXPECT_EQ(lineCount(refused.output()), 1u) << refused.output();
  }
  unlink(file.c_str());
}

}  // namespace
