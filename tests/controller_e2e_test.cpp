// The real controller in a pseudo-terminal against a real "/TQ615".
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ctl/command_line.h"
#include "support/example_radio.h"
#include "support/run_program.h"
#include "support/start_settings.h"
#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;

// The leading newline puts the error on a line of its own; onTerminal turns it into "\r\n" before
// it is compared.
constexpr const char* kNotFound = "\nERROR: Hopline not running or TQ615 driver not found";

// The last `length` characters of the output.
std::string ending(const std::string& out, std::size_t length) {
  // When the output is shorter than `length`, the whole output comes back, so the comparison fails
  // instead of substr throwing out_of_range.
  return out.size() > length ? out.substr(out.size() - length) : out;
}

// The status line is drawn once the program is up; the pty turns "\n" into "\r\n".
std::string onTerminal(std::string text) {
  std::string out;
  // Example: "a\nb" becomes "a\r\nb", matching what the pty produces from the program's "\n".
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Holds at most one published block and one running program; publish and start each replace the
// previous one. `session` is declared after `driver`, so it is destroyed first, while the block
// still exists.
class ControllerTest : public testing::Test {
 protected:
  // A radio as the driver publishes it, with marked request fields.
  void publish(std::size_t size = 4096, std::int32_t version = kBlockVersion) {
    driver.reset();  // before the next one takes the name
    driver = std::make_unique<TestBlock>(size);
    // A block under kWatchedBytes is published just as it was created, with no radio, version or
    // markers.
    if (size < kWatchedBytes) return;
    showExampleRadio(driver->block());
    driver->block().version = version;
    // The markers let later checks tell a request field that was never written (it still holds
    // kMarker) from one the program wrote.
    markRequests(driver->block());
  }

  ProgramSession& start(std::vector<std::string> args = {}, const SessionSetup& setup = {}) {
    // The program path becomes argv[0], so callers list only the arguments.
    args.insert(args.begin(), TQ615CTL_PATH);
    session = std::make_unique<ProgramSession>(args, setup);
    return *session;
  }

  // Waits until the program has drawn `count` status lines.
  bool drawn(std::size_t count = 1) {
    // statusLines counts over all output since start, so `count` is a total, not the number of new
    // drawings.
    return session->waitFor(
        [count](const std::string& out) { return statusLines(out).size() >= count; });
  }

  std::unique_ptr<TestBlock> driver;
  std::unique_ptr<ProgramSession> session;
};

// What descriptor `fd` of a running program names.
std::string descriptorTarget(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[256] = {};
  // readlink does not NUL-terminate, so only `length` bytes are used; a failed call, for example
  // on a closed descriptor, gives an empty string.
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// True once the program has the block mapped.
bool mapsTheBlock(pid_t pid) {
  // Each line of maps names the file behind one mapping, so a line with the block's /dev/shm path
  // means the block is mapped.
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/dev/shm/TQ615") != std::string::npos) return true;
  }
  return false;
}

TEST_F(ControllerTest, WithoutADriverItSaysSoAndFails) {
  // Needs a machine where no block is published under the name.
  ASSERT_FALSE(blockPublished()) << kNameTaken;
  ProgramSession& ctl = start();
  EXPECT_EQ(ctl.waitForExit(), 1);
  const std::string& out = ctl.output();
  const std::size_t banner = out.find("\r\nTQ615 Controller ");
  ASSERT_NE(banner, std::string::npos) << out;
  // The banner must be followed by a blank line somewhere after it, then the error and the
  // farewell at the very end.
  EXPECT_NE(out.find("\r\n\r\n", banner), std::string::npos) << "banner ends with a blank line";
  const std::string expected = onTerminal(kNotFound) + std::string(kFarewell);
  EXPECT_EQ(ending(out, expected.size()), expected);
  EXPECT_TRUE(sameSettings(ctl.settingsNow(), ctl.settingsBefore()));
}

TEST_F(ControllerTest, GivesTheTerminalBackAsItFoundIt) {
  struct Case {
    const char* name;
    std::optional<std::string> term;
    bool sequences;
  };
  // Only xterm gets escape sequences; for "dumb" and an unset TERM, the farewell is a plain
  // "\r\n".
  for (const Case& c : {Case{"xterm", "xterm", true}, Case{"dumb", "dumb", false},
                        Case{"TERM unset", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    const std::string farewell = c.sequences ? std::string(kFarewell) : "\r\n";
    const auto expectSequences = [&c](const std::string& out) {
      if (c.sequences) {
        EXPECT_NE(out.find("\x1b[2 q"), std::string::npos) << "a block cursor";
        EXPECT_NE(out.find("\x1b[22;0t\x1b]0;TQ615 Controller\x07"), std::string::npos)
            << "the user's title is saved before it is set";
      } else {
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequence at all";
      }
    };

    // An error: the message stays on its line, and the prompt starts below.
    driver.reset();
    start({}, {.term = c.term});
    EXPECT_EQ(session->waitForExit(), 1);
    const std::string failed = onTerminal(kNotFound) + farewell;
    EXPECT_EQ(ending(session->output(), failed.size()), failed);
    expectSequences(session->output());

    // Esc: so does the status line.
    publish();
    start({}, {.term = c.term});
    ASSERT_TRUE(drawn());
    session->type("\x1b");
    EXPECT_EQ(session->waitForExit(), 0);
    // The quit output ends with the status line drawn between two "\r"s and then the farewell, so
    // the line stays on screen.
    const std::string quit = "\r" + exampleRadioLine() + "\r" + farewell;
    EXPECT_EQ(ending(session->output(), quit.size()), quit);
    expectSequences(session->output());
    EXPECT_TRUE(sameSettings(session->settingsNow(), session->settingsBefore()));
  }
}

TEST_F(ControllerTest, RefusesABlockItCannotUse) {
  struct Case {
    std::size_t size;
    std::int32_t version;
    const char* message;
  };
  // Versions 3 and 5 both differ from kBlockVersion. Sizes of 100 bytes and of kWatchedBytes - 1
  // are too small, but a zero-size block gives the communication error instead.
  for (const Case& c :
       {Case{4096, 3, "\nERROR: Different TQ615 driver version"},
        Case{4096, 5, "\nERROR: Different TQ615 driver version"},
        Case{100, kBlockVersion, "\nERROR: TQ615 control block too small"},
        Case{kWatchedBytes - 1, kBlockVersion, "\nERROR: TQ615 control block too small"},
        Case{0, kBlockVersion, "\nCommunication error"}}) {
    SCOPED_TRACE(c.message + std::to_string(c.size));
    publish(c.size, c.version);
    // A snapshot of every byte, compared after the program exits to prove that it wrote nothing.
    const std::vector<unsigned char> before = driver->bytes();
    ProgramSession& ctl = start({"438125+", "a"});
    EXPECT_EQ(ctl.waitForExit(), 1);
    const std::string expected = onTerminal(c.message) + std::string(kFarewell);
    EXPECT_EQ(ending(ctl.output(), expected.size()), expected);
    EXPECT_EQ(driver->bytes(), before) << "nothing may be written into a refused block";
    EXPECT_TRUE(sameSettings(ctl.settingsNow(), ctl.settingsBefore()));
  }
}

TEST_F(ControllerTest, AcceptsAnOtherwiseEmptyBlockOfTheRightVersion) {
  // A zeroed block of exactly kWatchedBytes with only the version set is accepted, so this is the
  // smallest usable size; the line shows a zero frequency.
  driver = std::make_unique<TestBlock>(kWatchedBytes);
  driver->block().version = kBlockVersion;
  start();
  ASSERT_TRUE(drawn());
  EXPECT_EQ(statusLines(session->output())[0],
            "QRG:   0.000                ... *" + std::string(39, ' '));
}

TEST_F(ControllerTest, DrawsTheStatusLineByteForByte) {
  publish();
  start();
  ASSERT_TRUE(session->waitForText("\r" + exampleRadioLine() + "\r")) << session->output();
  // Exactly one drawing while nothing changes.
  std::this_thread::sleep_for(300ms);
  // A predicate that never holds makes waitFor take its whole 50 ms before the lines are counted.
  session->waitFor([](const std::string&) { return false; }, 50ms);
  EXPECT_EQ(statusLines(session->output()).size(), 1u);
}

TEST_F(ControllerTest, WritesTheStartSettingsBeforeTheFirstLine) {
  for (const StartSettingsCase& c : kStartSettingsCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    publish();
    start(c.args);
    ASSERT_TRUE(drawn());
    // Each case starts on a freshly published block, so its expected fields are not mixed with an
    // earlier run's writes.
    expectStartSettings(driver->block(), c);
  }
}

TEST_F(ControllerTest, UnknownOptionFailsBeforeTheBlockIsTouched) {
  publish();
  const std::vector<unsigned char> before = driver->bytes();
  // The unknown option comes after a valid frequency, and the block must still stay untouched.
  ProgramSession& ctl = start({"438125", "-x"});
  EXPECT_EQ(ctl.waitForExit(), 1);
  // The message comes with no leading newline, straight before the farewell.
  const std::string expected = "Unknown option \"-x\"" + std::string(kFarewell);
  EXPECT_EQ(ending(ctl.output(), expected.size()), expected);
  EXPECT_EQ(driver->bytes(), before);
  EXPECT_TRUE(sameSettings(ctl.settingsNow(), ctl.settingsBefore()));
}

// The usage alone, in a terminal and into a pipe: no banner, no escape
// sequence, the terminal and the block as they were.
TEST_F(ControllerTest, HelpPrintsTheUsageAndTouchesNothing) {
  publish();
  const std::vector<unsigned char> before = driver->bytes();
  ProgramSession& ctl = start({"438125+", "--help"});
  EXPECT_EQ(ctl.waitForExit(), 0);
  EXPECT_EQ(ctl.output(), onTerminal(kControllerUsage));
  EXPECT_TRUE(sameSettings(ctl.settingsNow(), ctl.settingsBefore()));
  EXPECT_EQ(driver->bytes(), before);

  // The second run uses plain pipes: the usage must go to standard output byte for byte, with
  // nothing on standard error.
  const ProgramResult piped = runProgram({TQ615CTL_PATH, "--help"}, 10s);
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(piped.out, kControllerUsage);
  EXPECT_EQ(piped.err, "");
}

TEST_F(ControllerTest, KeysWriteTheirRequests) {
  publish();
  ControlBlock& block = driver->block();
  // With the shift zeroed, a written 1600000 can only come from Page Up.
  block.shift = 0;
  start();
  ASSERT_TRUE(drawn());

  // A key typed just after a drawing may be taken in the same pass as that
  // drawing, so the number of drawings per key is not fixed; the requests are.
  const auto press = [this](const char* keys, const std::function<bool()>& written) {
    session->type(keys);
    return session->waitFor([&written](const std::string&) { return written(); });
  };
  // The example radio is at 438125000 Hz, so one Up moves it by 25 kHz to 438150000.
  EXPECT_TRUE(press("\x1b[A", [&] { return block.setFrequency == 438150000u; }));  // Up
  EXPECT_TRUE(press("\x1b[5~", [&] { return block.setShift == 1600000; }));        // Page Up
  EXPECT_TRUE(press("A", [&] { return block.setMode == ModeAfsk; }));
  EXPECT_TRUE(press("h", [&] { return block.setPower == PowerHigh; }));
  EXPECT_EQ(block.setFrequency, 438150000u) << "a plain h sets power, it does not tune";
  // Each pass that writes a request is followed by a drawing of its own.
  EXPECT_TRUE(drawn(5)) << session->output();
}

TEST_F(ControllerTest, RedrawsWhenTheDriverChangesTheRadio) {
  publish();
  start();
  ASSERT_TRUE(drawn());
  // Writes straight into the shared block, the way the driver would report a new frequency.
  driver->block().frequency = 145500000;
  ASSERT_TRUE(session->waitForText("\rQRG: 145.500")) << session->output();
}

TEST_F(ControllerTest, StoppedWithCtrlZAndResumedWithFgItTakesKeysAsBefore) {
  publish();
  // An interactive shell supplies job control for Ctrl+Z and fg. PS1 gives a known prompt to wait
  // for, and HISTFILE keeps the typed commands out of any history file.
  session = std::make_unique<ProgramSession>(
      std::vector<std::string>{"/bin/bash", "--norc", "-i"},
      SessionSetup{.environment = {"PS1=$ ", "HISTFILE=/dev/null"}});
  ASSERT_TRUE(session->waitForText("$ ")) << session->output();
  session->type(std::string(TQ615CTL_PATH) + "\n");
  ASSERT_TRUE(drawn()) << session->output();

  session->type("\x1a");  // Ctrl+Z
  ASSERT_TRUE(session->waitForText("Stopped")) << session->output();
  const std::string stopped = session->output();
  // The farewell must come after the last status line before the stop, which shows the terminal
  // was given back on Ctrl+Z.
  const std::size_t stop = stopped.rfind("\rQRG:");
  EXPECT_NE(stopped.find(kFarewell, stop), std::string::npos) << "the terminal is given back";

  session->type("fg\n");
  // Only output after this point counts as drawn after resuming.
  const std::size_t resumed = session->output().size();
  const auto sinceResumed = [resumed](const std::string& out) { return out.substr(resumed); };
  ASSERT_TRUE(session->waitFor([&](const std::string& out) {
    return !statusLines(sinceResumed(out)).empty();
  })) << "drawn again at once, the block unchanged";
  EXPECT_NE(sinceResumed(session->output()).find("\x1b]0;TQ615 Controller\x07"), std::string::npos)
      << "and titled again";

  // The single key takes effect without Enter, which shows the terminal is back in the program's
  // raw mode.
  session->type("a");  // no Enter
  EXPECT_TRUE(session->waitFor([this](const std::string&) {
    return driver->block().setMode == ModeAfsk;
  })) << session->output();
  const std::size_t quit = session->output().size();
  session->type("\x1b");
  ASSERT_TRUE(session->waitFor([quit](const std::string& out) {
    return out.find(kFarewell, quit) != std::string::npos;
  })) << "Esc quits";
  // `$?` shows the program's exit status, which must be 0 after Esc.
  session->type("echo exit=$?\n");
  EXPECT_TRUE(session->waitForText("exit=0")) << session->output();
}

TEST_F(ControllerTest, CtrlKeysOfTheTerminalReachTheProgramButCtrlCEndsIt) {
  publish();
  start();
  ASSERT_TRUE(drawn());
  const termios raw = session->settingsNow();
  EXPECT_EQ(raw.c_iflag & IXON, 0u) << "Ctrl+S and Ctrl+Q control no output";
  EXPECT_EQ(raw.c_lflag & IEXTEN, 0u) << "Ctrl+V and Ctrl+O are plain keys";
  EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl+C still ends the program";

  // With IXON on, Ctrl+S would stop output; the redraw after the frequency change proves it still
  // flows.
  session->type("\x13\x16\x0f");  // Ctrl+S, Ctrl+V, Ctrl+O
  driver->block().frequency = 145500000;
  EXPECT_TRUE(session->waitForText("\rQRG: 145.500")) << "output goes on after Ctrl+S";
  // kMarker left in place shows these keys wrote no request.
  EXPECT_EQ(driver->block().setFrequency, kMarker) << "and the keys do nothing";
  EXPECT_EQ(static_cast<std::uint32_t>(driver->block().setMode), kMarker);
  session->type("\x03");
  // A signal death is reported as 128 plus the signal number, as shells do.
  EXPECT_EQ(session->waitForExit(), 128 + SIGINT);
}

TEST_F(ControllerTest, ANarrowTerminalGetsTheLineCutToFitAndAResizeRedrawsIt) {
  publish();
  // The line is cut one column short of the width: 60 columns give 59 characters, 30 give 29, and
  // 100 give the whole line.
  start({}, {.columns = 60});
  ASSERT_TRUE(drawn());
  EXPECT_EQ(statusLines(session->output())[0], exampleRadioLine().substr(0, 59));
  // No change in the block: only the new width draws again.
  session->resize(100);
  ASSERT_TRUE(drawn(2));
  EXPECT_EQ(statusLines(session->output())[1], exampleRadioLine());
  session->resize(30);
  ASSERT_TRUE(drawn(3));
  EXPECT_EQ(statusLines(session->output())[2], exampleRadioLine().substr(0, 29));
}

TEST_F(ControllerTest, ValuesBackToNormalCoverTheLongerLineBefore) {
  publish();
  driver->block().frequency = 1234567000;  // one character more than in normal use
  start();
  ASSERT_TRUE(drawn());
  // The extra digit makes the first line one character longer than the example line.
  EXPECT_EQ(statusLines(session->output())[0].size(), exampleRadioLine().size() + 1);
  driver->block().frequency = 438125000;
  ASSERT_TRUE(drawn(2));
  // The trailing space covers the character left over from the longer line drawn before.
  EXPECT_EQ(statusLines(session->output())[1], exampleRadioLine() + " ");
}

TEST_F(ControllerTest, FunctionKeysAndAltLettersDoNotQuit) {
  publish();
  start();
  ASSERT_TRUE(drawn());
  // Esc followed by more bytes is a sequence, not a quit; only a lone Esc quits.
  session->type("\x1b[15~");  // F5
  session->type(
      "\x1b"
      "a");                    // Alt+a
  session->type("\x1b[1;5A");  // Ctrl+Up
  // Gives the program time to act on the sequences before checking that it still runs.
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(session->running());
  // A later key still works, and the checks after it show the sequences set no mode and no
  // frequency.
  session->type("l");
  ASSERT_TRUE(session->waitFor(
      [this](const std::string&) { return driver->block().setPower == PowerLow; }));
  EXPECT_EQ(static_cast<std::uint32_t>(driver->block().setMode), kMarker);
  EXPECT_EQ(driver->block().setFrequency, kMarker);
}

TEST_F(ControllerTest, EscQuitsAndLeavesTheTerminalAsItWas) {
  publish();
  start({"438125"});
  ASSERT_TRUE(drawn());
  session->type("\x1b");
  // Esc ends with status 0, whereas the signal tests expect 128 plus the signal number.
  EXPECT_EQ(session->waitForExit(), 0);
  EXPECT_TRUE(sameSettings(session->settingsNow(), session->settingsBefore()));
  const std::string expected = "\r" + exampleRadioLine() + "\r" + std::string(kFarewell);
  EXPECT_EQ(ending(session->output(), expected.size()), expected)
      << "the line stays, and the prompt starts below it";
}

TEST_F(ControllerTest, SignalsEndItByThemselvesOnceTheTerminalIsRestored) {
  struct Case {
    const char* name;
    int signal;
    bool typed;  // Ctrl+C comes from the keyboard
  };
  // Besides Ctrl+C and termination signals, this covers SIGSEGV and SIGBUS sent with kill and a
  // real-time signal; each must end the program with its own signal after the terminal is
  // restored.
  for (const Case& c :
       {Case{"Ctrl+C", SIGINT, true}, Case{"SIGTERM", SIGTERM, false},
        Case{"SIGHUP", SIGHUP, false}, Case{"SIGQUIT", SIGQUIT, false},
        Case{"SIGPIPE", SIGPIPE, false}, Case{"SIGUSR1", SIGUSR1, false},
        Case{"SIGUSR2", SIGUSR2, false}, Case{"SIGALRM", SIGALRM, false},
        Case{"SIGABRT", SIGABRT, false}, Case{"SIGSEGV", SIGSEGV, false},
        Case{"SIGBUS sent by kill", SIGBUS, false}, Case{"SIGXFSZ", SIGXFSZ, false},
        Case{"SIGVTALRM", SIGVTALRM, false}, Case{"a real-time signal", SIGRTMIN + 1, false}}) {
    SCOPED_TRACE(c.name);
    publish();
    start();
    ASSERT_TRUE(drawn());
    if (c.typed) {
      session->type("\x03");
    } else {
      session->signal(c.signal);
    }
    EXPECT_EQ(session->waitForExit(), 128 + c.signal);
    EXPECT_TRUE(sameSettings(session->settingsNow(), session->settingsBefore()));
    const std::string expected = "\r" + exampleRadioLine() + "\r" + std::string(kFarewell);
    EXPECT_EQ(ending(session->output(), expected.size()), expected);
  }
}

TEST_F(ControllerTest, ABlockThatShrinksUnderItIsACommunicationError) {
  publish();
  start();
  ASSERT_TRUE(drawn());
  // Shrinks the block to nothing while the program watches it.
  driver->resizeTo(0);
  EXPECT_EQ(session->waitForExit(), 1);
  EXPECT_TRUE(sameSettings(session->settingsNow(), session->settingsBefore()));
  const std::string expected = "\r\nCommunication error" + std::string(kFarewell);
  EXPECT_EQ(ending(session->output(), expected.size()), expected);
}

// The driver cuts its block short and writes it back, over and over, while
// controllers start on it one after another: the cut finds each one before it
// maps the block, between mapping and checking it, or while it watches it.
// Every one ends with the communication error, never with a crash.
TEST_F(ControllerTest, ABlockShrunkAtAnyMomentIsACommunicationError) {
  publish();
  // A snapshot of the full contents, written back after each cut so the next controller can map
  // the block again.
  const std::vector<unsigned char> contents = driver->bytes();
  std::string trouble;
  std::jthread shrinking([&](std::stop_token stop) {
    // An exception escaping a thread's function would call std::terminate, so it is kept in
    // `trouble` and checked after the join.
    try {
      while (!stop.stop_requested()) {
        driver->resizeTo(0);
        driver->rewrite(contents);
      }
    } catch (const std::exception& failure) {
      trouble = failure.what();
    }
  });
  const std::string expected = "\r\nCommunication error" + std::string(kFarewell);
  // Up to 60 controllers; the loop stops at the first failure so that one fault does not flood the
  // log.
  for (int run = 0; run < 60 && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ProgramSession& ctl = start();
    EXPECT_EQ(ctl.waitForExit(), 1);
    EXPECT_EQ(ending(ctl.output(), expected.size()), expected);
    EXPECT_TRUE(sameSettings(ctl.settingsNow(), ctl.settingsBefore()));
  }
  // Stops and joins the thread before `trouble` is read, so nothing writes to it during the check.
  shrinking.request_stop();
  shrinking.join();
  EXPECT_EQ(trouble, "") << "the test's driver failed";
}

TEST_F(ControllerTest, AClosedStandardStreamNeverBecomesTheBlock) {
  // Each standard descriptor is closed in turn, on a freshly published block.
  for (int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE("closed: " + std::to_string(closed));
    publish();
    // Keys that would steer the program if the block's bytes were read as input.
    ControlBlock& block = driver->block();
    block.unused184[0] = 'h';
    block.unused184[1] = 'a';
    block.unused184[2] = 0x1B;
    const std::vector<unsigned char> before = driver->bytes();
    ProgramSession& ctl = start({}, {.closed = {closed}});
    // Waits until the block is mapped, so the descriptor checks below run after the program has
    // opened it.
    ASSERT_TRUE(ctl.waitFor([&ctl](const std::string&) { return mapsTheBlock(ctl.pid()); }));
    std::this_thread::sleep_for(300ms);  // a few rounds of reading keys and drawing
    ASSERT_TRUE(ctl.running());
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      // No standard descriptor may refer to the block.
      EXPECT_EQ(descriptorTarget(ctl.pid(), fd).find("TQ615"), std::string::npos) << fd;
    }
    // The closed descriptor must be open on /dev/null instead.
    EXPECT_EQ(descriptorTarget(ctl.pid(), closed), "/dev/null");
    EXPECT_EQ(driver->bytes(), before);
    ctl.signal(SIGTERM);
    EXPECT_EQ(ctl.waitForExit(), 128 + SIGTERM);
  }
}

TEST_F(ControllerTest, PipedKeysAreConsoleCodesAndRedirectedOutputIsPlainText) {
  publish();
  // With pipes attached, keys arrive as console codes, and output has no terminal sequences.
  start({}, {.attachment = Attachment::Pipes});
  session->type(
      "\xE0\x48"
      "a"
      "\x1B");  // Up, a, Esc
  EXPECT_EQ(session->waitForExit(), 0);
  EXPECT_EQ(driver->block().setFrequency, 438150000u);
  EXPECT_EQ(driver->block().setMode, ModeAfsk);
  const std::string& out = session->output();
  // rfind with start 0 only matches at position 0, so this checks that the output starts with the
  // banner.
  EXPECT_EQ(out.rfind("\nTQ615 Controller ", 0), 0u) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no terminal sequences in redirected output";
  // This local `ending` hides the helper function of the same name for the rest of this test.
  const std::string ending = "\n\n\r" + exampleRadioLine() + "\r";
  ASSERT_GE(out.size(), ending.size());
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending)
      << "one drawing, straight after the banner";
}

TEST_F(ControllerTest, KeepsWatchingAfterItsInputEnds) {
  publish();
  start({}, {.attachment = Attachment::Pipes});
  // Closes the program's input; it must go on drawing and watching the block until it gets a
  // signal.
  session->endInput();
  ASSERT_TRUE(drawn());
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(session->running());
  driver->block().frequency = 145500000;
  EXPECT_TRUE(session->waitForText("\rQRG: 145.500"));
  session->signal(SIGTERM);
  EXPECT_EQ(session->waitForExit(), 128 + SIGTERM);
}

}  // namespace
