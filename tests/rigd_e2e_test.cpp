// The bridge against a real "/TQ615" that the test publishes and serves as
// the driver would, driven by Hamlib's own clients (rigctl and the Python
// binding) and by raw sockets on the loopback address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/bridge.h"
#include "support/example_radio.h"
#include "support/following_driver.h"
#include "support/run_program.h"
#include "support/tcp_client.h"
#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// Clients at once, as the bridge promises.
constexpr std::size_t kClientLimit = 64;

// The block's bytes with one 32-bit field at `offset` set to `value`.
std::vector<unsigned char> withField(std::vector<unsigned char> bytes, std::size_t offset,
                                     std::uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return bytes;
}

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A message on a terminal: one line, naming `named`.
void expectOneLineNaming(const std::string& out, const std::string& named) {
  EXPECT_NE(out.find(named), std::string::npos) << out;
  EXPECT_EQ(occurrences(out, "\n"), 1u) << out;
  EXPECT_TRUE(out.ends_with("\r\n")) << out;
}

// Lines that each ask for a long answer, so that answers pile up fast.
std::string dumpStates(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "\\dump_state\n";
  return lines;
}

class RigdTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(blockPublished()) << kNameTaken; }

  // The example radio as the driver publishes it, with marked requests.
  ControlBlock& publish(std::int32_t version = kBlockVersion) {
    driver.reset();  // before the next one takes the name
    driver = std::make_unique<TestBlock>();
    showExampleRadio(driver->block());
    driver->block().version = version;
    markRequests(driver->block());
    return driver->block();
  }

  bool startBridge(const std::vector<std::string>& options = {}, const SessionSetup& setup = {}) {
    StartedBridge started = launchBridge(options, setup);
    bridge = std::move(started.session);
    port = started.port;
    return started.answering;
  }

  // All that the bridge has said on standard error so far: it says it before
  // it answers, so after an answer nothing of it is still on its way.
  const std::string& said() {
    bridge->waitFor([](const std::string&) { return false; }, 100ms);
    return bridge->output();
  }

  ProgramResult rigctl(const std::vector<std::string>& commands) {
    return runRigctl(port, commands);
  }

  std::unique_ptr<TestBlock> driver;
  std::unique_ptr<ProgramSession> bridge;  // killed by its PID when the test ends
  std::uint16_t port = 0;
};

// --- Hamlib's clients ------------------------------------------------------------------

TEST_F(RigdTest, RigctlReadsTheRadio) {
  REQUIRE_CLIENT(!findOnPath("rigctl").empty(), "rigctl (libhamlib-utils)");
  publish();  // 438.125 MHz, -7.6 MHz, AFSK, high power, T and S lit, level 128
  ASSERT_TRUE(startBridge()) << bridge->output();
  const std::vector<unsigned char> before = driver->bytes();
  struct Case {
    std::vector<std::string> commands;
    const char* out;
  };
  // rigctl takes a long command's name without its backslash, and calls PKTFM FM-D.
  for (const Case& c : {
           Case{{"f"}, "438125000\n"},
           Case{{"m"}, "FM-D\n12500\n"},
           Case{{"l", "STRENGTH"}, "3\n"},
           Case{{"l", "RFPOWER"}, "1.000000\n"},
           // rigctl 4.5 shows 1 whatever it is told; the raw clients see the 0.
           Case{{"get_powerstat"}, "1\n"},
           Case{{"s"}, "0\nVFOA\n"},
           Case{{"v"}, "VFOA\n"},
           Case{{"t"}, "1\n"},
           Case{{"r"}, "-\n"},
           Case{{"o"}, "7600000\n"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.commands));
    const ProgramResult result = rigctl(c.commands);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out) << result.err;
  }
  EXPECT_EQ(driver->bytes(), before) << "reading writes nothing";
}

// Against a driver that never carries anything out, so that what a set
// writes stays to be seen; rigctl learns that the radio did not follow.
TEST_F(RigdTest, RigctlSetsWriteTheirRequestAlone) {
  REQUIRE_CLIENT(!findOnPath("rigctl").empty(), "rigctl (libhamlib-utils)");
  ControlBlock& block = publish();
  block.shift = 7600000;
  ASSERT_TRUE(startBridge({"--set-timeout", "50"})) << bridge->output();
  struct Written {
    std::size_t offset;
    std::uint32_t value;
  };
  struct Case {
    std::vector<std::string> commands;
    std::optional<Written> written;  // none: refused, nothing written
    const char* said;                // what rigctl says of it
  };
  constexpr const char* kRejected = "Command rejected by the rig";
  for (const Case& c : {
           Case{{"F", "145500000"},
                Written{offsetof(ControlBlock, setFrequency), 145500000},
                kRejected},
           Case{{"M", "PKTFM", "12500"}, Written{offsetof(ControlBlock, setMode), ModeAfsk}, ""},
           Case{{"M", "FM", "12500"}, Written{offsetof(ControlBlock, setMode), ModeFm}, kRejected},
           Case{{"L", "RFPOWER", "0.5"},
                Written{offsetof(ControlBlock, setPower), PowerMed},
                kRejected},
           // A shift keeps the current one's size, or its sign.
           Case{{"R", "-"},
                Written{offsetof(ControlBlock, setShift), static_cast<std::uint32_t>(-7600000)},
                kRejected},
           Case{{"O", "600000"}, Written{offsetof(ControlBlock, setShift), 600000}, kRejected},
           Case{{"T", "1"}, std::nullopt, "Feature not available"},
           Case{{"L", "RFPOWER", "2"}, std::nullopt, "Invalid parameter"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.commands));
    markRequests(block);
    const std::vector<unsigned char> before = driver->bytes();
    const ProgramResult result = rigctl(c.commands);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    if (c.written) {
      // What the radio shows already is done at once.
      if (*c.said == '\0') {
        EXPECT_EQ(result.out, "") << result.err;
      } else {
        EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
      }
      EXPECT_EQ(driver->bytes(), withField(before, c.written->offset, c.written->value));
    } else {
      // rigctl 4.5 reports a failed command on its output and still exits with 0.
      EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
      EXPECT_EQ(driver->bytes(), before);
    }
  }
}

TEST_F(RigdTest, PythonBindingReadsAndTunes) {
  REQUIRE_CLIENT(pythonBindingInstalled(), "Hamlib for /usr/bin/python3 (python3-hamlib)");
  ControlBlock& block = publish();
  ASSERT_TRUE(startBridge()) << bridge->output();
  const std::vector<unsigned char> before = driver->bytes();
  const FollowingDriver follows(block);
  const char* script = R"(
import sys
import Hamlib
Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
rig = Hamlib.Rig(2)
rig.set_conf("rig_pathname", "127.0.0.1:" + sys.argv[1])
rig.open()
print(int(rig.get_freq()))
rig.set_freq(Hamlib.RIG_VFO_CURR, 145500055)
print(rig.error_status, int(rig.get_freq()))
mode, passband = rig.get_mode()
print(Hamlib.rig_strrmode(mode), passband)
rig.close()
)";
  const ProgramResult result =
      runProgram({kSystemPython, "-c", script, std::to_string(port)}, kPatience);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "438125000\n0 145500055\nFM-D 12500\n") << result.err;
  EXPECT_EQ(driver->bytes(),
            withField(withField(before, offsetof(ControlBlock, setFrequency), 145500055),
                      offsetof(ControlBlock, frequency), 145500055));
}

// --- Raw sockets -------------------------------------------------------------------------

TEST_F(RigdTest, RawClientsGetEveryAnswerInOrderAndOverlongLinesEndThem) {
  publish();
  ASSERT_TRUE(startBridge()) << bridge->output();
  const std::vector<unsigned char> before = driver->bytes();
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  struct Case {
    std::string request;
    const char* answer;
  };
  // All on one connection: a stray byte would put every later answer out of step.
  for (const Case& c : {
           Case{"fmv\n", "438125000\nPKTFM\n12500\nVFOA\n"},
           Case{"+f\n", "get_freq:\nFrequency: 438125000\nRPRT 0\n"},
           Case{"f\r\nv\r\n", "438125000\nVFOA\n"},
           Case{"v\rv\r", "VFOA\nVFOA\n"},
           Case{"f", ""},
           Case{"\n", "438125000\n"},
           Case{"\x8B\n", "1\n"},
           Case{"\\get_powerstat\n", "1\n"},
           Case{"k\n", "RPRT -11\n"},
           Case{"+i\n", "get_split_freq:\nRPRT -11\n"},
           Case{"v" + std::string(1023, ' ') + "\n", "VFOA\n"},
       }) {
    expectAnswer(client, c.request, c.answer);
  }
  expectAnswer(client, "f" + std::string(1024, ' ') + "\n", "RPRT -1\n");
  EXPECT_EQ(client.readToEnd(kPatience), 0u) << "a line over 1 KiB ends the connection";
  EXPECT_EQ(driver->bytes(), before);

  // One that stops sending after a command without its line end, as
  // `printf f | nc -N` does, is answered before it is let go.
  TcpClient brief(port);
  ASSERT_TRUE(brief.send("\0v\nf"sv));
  brief.finishSending();
  EXPECT_EQ(brief.receive(20, kPatience), "VFOA\n438125000\n");
  EXPECT_EQ(brief.readToEnd(kPatience), 0u);
}

// A client that asks and never reads is answered no further than its socket
// takes, and costs no one else anything; once it reads, it gets every answer.
TEST_F(RigdTest, AClientThatNeverReadsHoldsUpNoOneAndLosesNothing) {
  publish();
  ASSERT_TRUE(startBridge()) << bridge->output();
  constexpr int kAsked = 3000;  // megabytes of answers, far beyond the sockets' buffers
  TcpClient greedy(port, 4096);
  ASSERT_TRUE(greedy.connected());
  ASSERT_TRUE(greedy.send(dumpStates(kAsked)));
  TcpClient other(port);
  expectAnswer(other, "f\n", "438125000\n");
  expectAnswer(other, "f\n", "438125000\n");

  ASSERT_TRUE(other.send("\\dump_state\n"));
  const std::size_t size = other.receive(64 * 1024, 500ms).size();
  const std::string answers = greedy.receive(kAsked * size, 4 * kPatience);
  EXPECT_EQ(occurrences(answers, "\ndone\n"), static_cast<std::size_t>(kAsked));
  expectAnswer(greedy, "f\n", "438125000\n");
}

TEST_F(RigdTest, AClientThatResetsMidAnswerCostsNothing) {
  publish();
  ASSERT_TRUE(startBridge()) << bridge->output();
  TcpClient resetting(port, 4096);
  ASSERT_TRUE(resetting.connected());
  ASSERT_TRUE(resetting.send(dumpStates(200)));
  ASSERT_FALSE(resetting.receive(1, kPatience).empty()) << "answering has begun";
  resetting.reset();

  TcpClient next(port);
  expectAnswer(next, "f\n", "438125000\n");
  EXPECT_TRUE(bridge->running());
}

// A full house turns no one away: the client silent longest makes room.
TEST_F(RigdTest, AFullHouseLetsTheClientSilentLongestGoForANewOne) {
  REQUIRE_CLIENT(!findOnPath("rigctl").empty(), "rigctl (libhamlib-utils)");
  publish();
  ASSERT_TRUE(startBridge()) << bridge->output();
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (std::size_t i = 0; i < kClientLimit; ++i) {
    clients.push_back(std::make_unique<TcpClient>(port));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  // All but the first have said something since.
  for (std::size_t i = 1; i < kClientLimit; ++i) expectAnswer(*clients[i], "v\n", "VFOA\n");

  const ProgramResult result = rigctl({"f"});
  EXPECT_EQ(result.out, "438125000\n") << result.err;
  EXPECT_TRUE(clients.front()->readToEnd(kPatience).has_value()) << "the silent one is let go";
  for (std::size_t i = 1; i < kClientLimit; ++i) expectAnswer(*clients[i], "v\n", "VFOA\n");
  EXPECT_NE(said().find("let go, silent longest"), std::string::npos) << bridge->output();
}

// Clients that wait while the bridge has no descriptor for them cost it no
// processor time, and are taken as soon as descriptors come free.
TEST_F(RigdTest, OutOfDescriptorsItWaitsWithoutSpinning) {
  publish();
  ASSERT_TRUE(startBridge({"-v"})) << bridge->output();
  // Room for the descriptors it holds and a few clients.
  const rlimit few{16, 16};
  ASSERT_EQ(prlimit(bridge->pid(), RLIMIT_NOFILE, &few, nullptr), 0) << std::strerror(errno);
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int i = 0; i < 24; ++i) {
    clients.push_back(std::make_unique<TcpClient>(port));
    ASSERT_TRUE(clients.back()->connected()) << i;
    ASSERT_TRUE(clients.back()->send("v\n"));
  }
  EXPECT_EQ(clients.front()->receive(5, kPatience), "VFOA\n");
  EXPECT_TRUE(bridge->waitForText("out of descriptors")) << bridge->output();

  const long before = processorTicks(bridge->pid());
  std::this_thread::sleep_for(1s);
  // A loop that kept trying would have taken the whole second.
  EXPECT_LT(processorTicks(bridge->pid()) - before, sysconf(_SC_CLK_TCK) / 5);

  clients.erase(clients.begin(), clients.begin() + 16);
  for (auto& client : clients) EXPECT_EQ(client->receive(5, kPatience), "VFOA\n");
  EXPECT_EQ(occurrences(said(), "out of descriptors"), 1u) << bridge->output();
}

// --- The driver comes and goes -------------------------------------------------------------

TEST_F(RigdTest, WaitsForADriverAndNeverWritesAnotherLayout) {
  ASSERT_TRUE(startBridge()) << bridge->output();
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  expectAnswer(client, "\\get_powerstat\nf\n", "0\nRPRT -20\n");

  publish(5);
  const std::vector<unsigned char> before = driver->bytes();
  for (int i = 0; i < 3; ++i) {
    expectAnswer(client, "\\get_powerstat\nf\nF 145500000\nM FM 0\nL RFPOWER 1\nR +\nO 0\n",
                 "0\nRPRT -20\nRPRT -20\nRPRT -20\nRPRT -20\nRPRT -20\nRPRT -20\n");
  }
  EXPECT_EQ(driver->bytes(), before) << "a block of another layout is never written";
  EXPECT_EQ(occurrences(said(), "version 5"), 1u) << "said once, not for every command\n"
                                                  << bridge->output();

  ControlBlock& block = publish();
  block.frequency = 145000000;
  expectAnswer(client, "\\get_powerstat\nf\n", "1\n145000000\n");
}

TEST_F(RigdTest, FollowsTheDriverThroughARestart) {
  ControlBlock& first = publish();
  ASSERT_TRUE(startBridge()) << bridge->output();
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  expectAnswer(client, "f\n", "438125000\n");

  // The driver restarts: its name goes, and a new block takes it, while the
  // old one is still mapped here (and by the bridge).
  sim_platform::removeMapping(kBlockName);
  TestBlock restarted;
  showExampleRadio(restarted.block());
  markRequests(restarted.block());
  restarted.block().frequency = 145000000;
  expectAnswer(client, "f\nF 145000000\n", "145000000\nRPRT 0\n");
  EXPECT_EQ(restarted.block().setFrequency, 145000000u);
  EXPECT_EQ(first.setFrequency, kMarker) << "the old block is let go";
}

TEST_F(RigdTest, ARemovedBlockTurnsTheRadioOff) {
  publish();
  ASSERT_TRUE(startBridge()) << bridge->output();
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  expectAnswer(client, "\\get_powerstat\nf\n", "1\n438125000\n");
  driver.reset();
  expectAnswer(client, "\\get_powerstat\nf\n", "0\nRPRT -20\n");
}

// A block can outlive its driver, marked withdrawn by another version; one
// published into again is served again.
TEST_F(RigdTest, ABlockWithdrawnInPlaceIsNeitherReadNorWritten) {
  ControlBlock& block = publish();
  ASSERT_TRUE(startBridge()) << bridge->output();
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  expectAnswer(client, "f\n", "438125000\n");

  block.version = 0;
  const std::vector<unsigned char> before = driver->bytes();
  expectAnswer(client, "\\get_powerstat\nf\nF 145500000\n", "0\nRPRT -20\nRPRT -20\n");
  EXPECT_EQ(driver->bytes(), before);

  block.version = kBlockVersion;
  expectAnswer(client, "\\get_powerstat\nF 438125000\n", "1\nRPRT 0\n");
  EXPECT_EQ(block.setFrequency, 438125000u);
}

// --- Its log ----------------------------------------------------------------------------

// As with `tq615rigd -vv 2>&1 | sleep 1000`: a line for every command fills
// the pipe many times over, and nobody ever reads it.
TEST_F(RigdTest, ALogThatNobodyReadsHoldsUpNoOne) {
  publish();
  ASSERT_TRUE(startBridge({"-vv"}, {.errorUnread = true})) << bridge->output();
  TcpClient chatty(port);
  ASSERT_TRUE(chatty.connected());
  // Some 60 bytes of log for each: over a megabyte.
  constexpr int kCommands = 20000;
  std::string commands;
  std::string answers;
  for (int i = 0; i < kCommands; ++i) {
    commands += "f\n";
    answers += "438125000\n";
  }
  ASSERT_TRUE(chatty.send(commands));
  const std::string received = chatty.receive(answers.size(), kPatience);
  EXPECT_TRUE(received == answers) << received.size() << " of " << answers.size() << " bytes";

  TcpClient other(port);
  expectAnswer(other, "f\n", "438125000\n");
  EXPECT_TRUE(bridge->running());
}

// The driver shrinks its block and grows it again, over and over, so that
// the bridge's accesses find it cut short after every look the bridge took
// at it. No access may end the bridge: it answers as with no driver, and
// from the block again once the block holds still.
TEST_F(RigdTest, SurvivesABlockShrunkUnderItsAccesses) {
  publish();
  ASSERT_TRUE(startBridge()) << bridge->output();
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  expectAnswer(client, "f\n", "438125000\n");

  const std::vector<unsigned char> contents = driver->bytes();
  std::string trouble;
  std::atomic<bool> done = false;
  std::jthread shrinking([&](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    try {
      for (int round = 0;
           round < 1000000 && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline;
           ++round) {
        driver->resizeTo(0);
        driver->resizeTo(contents.size());
        // Written again, its version last, as the bridge reads that first.
        auto* bytes = reinterpret_cast<unsigned char*>(&driver->block());
        constexpr std::size_t kVersionBytes = sizeof(std::int32_t);
        std::memcpy(bytes + kVersionBytes, contents.data() + kVersionBytes,
                    contents.size() - kVersionBytes);
        std::atomic_thread_fence(std::memory_order_release);
        driver->block().version = kBlockVersion;
      }
    } catch (const std::exception& failure) {
      trouble = failure.what();
    }
    done = true;
  });

  std::string wrong;  // the first answer to f that is none of those below
  while (!done && wrong.empty()) {
    if (!client.send("f\nf\nf\nf\n")) wrong = "(none: the connection ended)";
    for (int i = 0; i < 4 && wrong.empty(); ++i) {
      const std::string answer = client.receiveLine(kPatience);
      // Between the regrowth and the rewrite the block holds zeros, and a
      // read may fall there and find a frequency of 0 beside a version that
      // the rewrite has restored: the driver's own doing, which no check
      // could tell from a radio tuned to 0 Hz.
      if (answer != "438125000\n" && answer != "RPRT -20\n" && answer != "0\n") {
        wrong = answer.empty() ? "(none)" : answer;
      }
    }
    // What the bridge logs is read as it comes, so that it never waits on
    // a full terminal.
    bridge->drain();
  }
  shrinking.request_stop();
  shrinking.join();
  ASSERT_EQ(trouble, "") << "the test's driver failed";
  const int exitCode = bridge->running() ? -1 : bridge->waitForExit();
  EXPECT_EQ(wrong, "") << "answered to f";
  ASSERT_EQ(exitCode, -1) << "the bridge ended\n" << bridge->output();
  TcpClient after(port);  // whatever the first still has to read
  expectAnswer(after, "f\n", "438125000\n");
  EXPECT_GE(occurrences(said(), "shrank while in use"), 1u)
      << "no access found the block cut short\n"
      << bridge->output();
}

// --- Starting and stopping ---------------------------------------------------------------

TEST_F(RigdTest, APortInUseOrABadOptionEndsItWithOneLine) {
  ASSERT_TRUE(startBridge()) << bridge->output();
  ProgramSession second({TQ615RIGD_PATH, "-t", std::to_string(port)});
  EXPECT_EQ(second.waitForExit(), 1);
  expectOneLineNaming(second.output(), "port " + std::to_string(port));
  TcpClient client(port);
  expectAnswer(client, "v\n", "VFOA\n");

  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  for (const Case& c : {Case{{"--bogus"}, "--bogus"}, Case{{"-t", "70000"}, "-t"},
                        Case{{"--listen-addr"}, "--listen-addr"}}) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), TQ615RIGD_PATH);
    ProgramSession refused(argv);
    EXPECT_EQ(refused.waitForExit(), 1);
    expectOneLineNaming(refused.output(), c.named);
  }
}

// What the resolver makes of `host` for a server, as "127.0.0.1:4532" or
// "[::1]:4532", joined as the bridge's log joins them.
std::string listeningOn(const char* host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return "";
  std::vector<std::string> addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const bool six = at->ai_family == AF_INET6;
    const void* raw = six ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr)
                          : &reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr;
    inet_ntop(at->ai_family, raw, text, sizeof text);
    addresses.push_back((six ? "[" + std::string(text) + "]" : std::string(text)) + ":" +
                        std::to_string(port));
  }
  freeaddrinfo(found);
  std::string line = "listening on ";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) line += i + 1 == addresses.size() ? " and " : ", ";
    line += addresses[i];
  }
  return line;
}

// The addresses themselves, which a client can give, and not the name.
TEST_F(RigdTest, SaysWhichAddressesItListensOn) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-v"}, std::vector<std::string>{"-v", "-T", "localhost"}}) {
    SCOPED_TRACE(testing::PrintToString(options));
    ASSERT_TRUE(startBridge(options)) << bridge->output();
    const std::string expected =
        listeningOn(options.size() > 1 ? options.back().c_str() : "127.0.0.1", port);
    EXPECT_NE(said().find(" " + expected + "\r\n"), std::string::npos) << said();
    EXPECT_EQ(said().find("localhost"), std::string::npos) << said();
  }
}

TEST_F(RigdTest, StopSignalsEndItWithExitCodeZero) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_TRUE(startBridge()) << bridge->output();
    TcpClient client(port);
    expectAnswer(client, "v\n", "VFOA\n");
    bridge->signal(signal);
    EXPECT_EQ(bridge->waitForExit(), 0) << bridge->output();
  }
}

}  // namespace
