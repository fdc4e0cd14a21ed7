// The bridge as the programs that operators run drive it, each the way it
// speaks, over the real driver stand-in, which carries requests out after its
// latency and refuses what the radio cannot do.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/bridge.h"
#include "support/stand_in.h"
#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;

// A stand-in quick enough for tests that wait on it many times.
constexpr int kQuickLatencyMs = 30;

// How long the bridge waits by default for the radio to show a set, and what
// an answer may take beyond that: together well inside the 1.5 s that
// Hamlib's NET client waits for an answer.
constexpr std::chrono::milliseconds kSetDeadline{800};
constexpr std::chrono::milliseconds kAnswerMargin{500};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A request on one connection and its whole answer.
struct Step {
  const char* request;
  const char* answer;
};

void expectSteps(TcpClient& client, const std::vector<Step>& steps,
                 std::chrono::milliseconds patience) {
  for (const Step& step : steps) {
    ASSERT_TRUE(client.send(step.request)) << step.request;
    const std::string expected = step.answer;
    EXPECT_EQ(client.receive(expected.size(), patience), expected)
        << "to " << testing::PrintToString(std::string(step.request));
  }
}

// A file that lasts as long as the test.
class ScratchFile {
 public:
  ScratchFile(const std::string& name, const std::string& text)
      : path_(std::filesystem::path(testing::TempDir()) / name) {
    std::ofstream(path_) << text;
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

class ClientsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(blockPublished()) << kNameTaken; }

  void TearDown() override {
    bridge.reset();
    standIn.reset();
  }

  // The stand-in, and the bridge over it. No latency given: the stand-in's own.
  void startRadio(std::optional<int> latencyMs = std::nullopt) {
    standIn = std::make_unique<StandIn>(latencyMs);
    ASSERT_TRUE(standIn->published()) << standIn->session().output();
    StartedBridge started = launchBridge();
    bridge = std::move(started.session);
    port = started.port;
    ASSERT_TRUE(started.answering) << bridge->output();
  }

  // Waits `time`, taking in what the stand-in logs meanwhile.
  void pause(std::chrono::milliseconds time) {
    standIn->session().waitFor([](const std::string&) { return false; }, time);
  }

  std::unique_ptr<StandIn> standIn;
  std::unique_ptr<ProgramSession> bridge;
  std::uint16_t port = 0;
};

// Dire Wolf keys the transmitter through Hamlib around each packet. The block
// has no way to key it, so each PTT is refused; Dire Wolf must have opened
// the radio, sent its beacon anyway and kept running.
TEST_F(ClientsTest, DireWolfOpensTheRadioAndOutlivesItsRefusedPtt) {
  const std::string direwolf = findOnPath("direwolf");
  REQUIRE_CLIENT(!direwolf.empty(), "direwolf (direwolf)");
  ASSERT_NO_FATAL_FAILURE(startRadio(kQuickLatencyMs));
  // No sound card: audio in from standard input, a terminal that nobody
  // types into, and out to ALSA's null device. No network ports of its own.
  // A position beacon one second after the start, once the call is known.
  std::string settings =
      "ADEVICE stdin null\n"
      "CHANNEL 0\n"
      "MYCALL N0TQ\n"
      "MODEM 1200\n";
  settings += "PTT RIG 2 127.0.0.1:" + std::to_string(port) + "\n";
  settings +=
      "AGWPORT 0\n"
      "KISSPORT 0\n"
      "PBEACON delay=0:01 every=1:00 lat=42^37.14N long=071^20.83W\n";
  const ScratchFile config("tq615-direwolf-" + std::to_string(port) + ".conf", settings);
  ProgramSession wolf({direwolf, "-c", config.path(), "-t", "0"});

  // Keyed for the beacon and unkeyed after it, each refused.
  const std::string refusedPtt = "Hamlib Error: rig_set_ptt command for channel 0 PTT";
  ASSERT_TRUE(wolf.waitFor(
      [&](const std::string& out) {
        return out.find("N0TQ>") != std::string::npos && occurrences(out, refusedPtt) >= 2;
      },
      10s))
      << wolf.output();
  const std::string& out = wolf.output();
  EXPECT_EQ(out.find("Rig open error"), std::string::npos) << out;
  EXPECT_EQ(out.find("rig_open failed"), std::string::npos) << out;
  EXPECT_NE(out.find("Feature not available"), std::string::npos) << "Hamlib's words for RPRT -11\n"
                                                                  << out;

  wolf.waitFor([](const std::string&) { return false; }, 500ms);
  EXPECT_TRUE(wolf.running()) << wolf.output();
  TcpClient client(port);
  expectAnswer(client, "f\n", "438125000\n");
}

// WSJT-X at start reads the frequency, sets it to end in 55 Hz and reads it
// back: the set must have landed, to the hertz, before it answered.
TEST_F(ClientsTest, WsjtxStartProbeReadsBackTheFrequencyItSet) {
  REQUIRE_CLIENT(pythonBindingInstalled(), "Hamlib for /usr/bin/python3 (python3-hamlib)");
  ASSERT_NO_FATAL_FAILURE(startRadio());
  const char* script = R"(
import sys
import Hamlib
Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
rig = Hamlib.Rig(2)
rig.set_conf("rig_pathname", "127.0.0.1:" + sys.argv[1])
rig.open()
hz = int(rig.get_freq())
probe = hz - hz % 100 + 55
rig.set_freq(Hamlib.RIG_VFO_CURR, probe)
print(rig.error_status)
print(probe)
print(int(rig.get_freq()))
rig.close()
)";
  const ProgramResult result =
      runProgram({kSystemPython, "-c", script, std::to_string(port)}, kPatience);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The stand-in starts on 438.125 MHz.
  EXPECT_EQ(result.out, "0\n438125055\n438125055\n") << result.err;
}

// Gpredict sets each Doppler step, waits 5 ms and reads it back: a read-back
// that differs is taken for the user turning the dial.
TEST_F(ClientsTest, GpredictDopplerLoopReadsBackEveryStep) {
  ASSERT_NO_FATAL_FAILURE(startRadio());
  TcpClient gpredict(port);
  ASSERT_TRUE(gpredict.connected());
  for (int cycle = 0; cycle < 8; ++cycle) {
    // A 145.8 MHz downlink, falling as the satellite passes.
    const double hz = 145803000.0 - 370.0 * cycle;
    char set[32];
    std::snprintf(set, sizeof set, "F %10.0f\n", hz);
    SCOPED_TRACE(set);
    ASSERT_TRUE(gpredict.send(set));
    const std::string answer = gpredict.receiveLine(kPatience);
    EXPECT_TRUE(answer.starts_with("RPRT 0")) << answer;
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(gpredict.send("f\n"));
    EXPECT_EQ(gpredict.receiveLine(kPatience), std::to_string(static_cast<long>(hz)) + "\n");
  }
}

// Pat (Winlink) speaks for itself, not through Hamlib: long names, CR LF line
// ends and one second for each operation. Debian 12 has no package of it.
TEST_F(ClientsTest, PatTunesWithinItsSecondPerOperation) {
  ASSERT_NO_FATAL_FAILURE(startRadio());
  TcpClient pat(port);
  ASSERT_TRUE(pat.connected());
  ASSERT_TRUE(pat.send("\\set_freq 145050000\r\n"));
  EXPECT_EQ(pat.receiveLine(1s), "RPRT 0\n");
  ASSERT_TRUE(pat.send("\\get_freq\r\n"));
  EXPECT_EQ(pat.receiveLine(1s), "145050000\n");
}

// What the radio refuses is a failure for the client, never RPRT 0, and it
// comes before the client gives up waiting.
TEST_F(ClientsTest, SetsTheRadioRefusesFail) {
  REQUIRE_CLIENT(!findOnPath("rigctl").empty(), "rigctl (libhamlib-utils)");
  ASSERT_NO_FATAL_FAILURE(startRadio(kQuickLatencyMs));
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  expectSteps(client,
              {
                  {"F 14074000\n", "RPRT -9\n"},
                  {"f\n", "438125000\n"},
                  // An offset off the ladder, kept while simplex and refused once used.
                  {"O 600000\n", "RPRT 0\n"},
                  {"R +\n", "RPRT -9\n"},
                  {"r\n", "None\n"},
                  // And refused outright while shifted.
                  {"O 1600000\n", "RPRT 0\n"},
                  {"R +\n", "RPRT 0\n"},
                  {"O 600000\n", "RPRT -9\n"},
                  {"r\no\n", "+\n1600000\n"},
              },
              kSetDeadline + kAnswerMargin);
  // The refusals are the stand-in's own.
  const std::regex refusedFrequency("setFrequency = 14074000 [^\r\n]*refused");
  const std::regex refusedShift("setShift = 600000 [^\r\n]*refused");
  EXPECT_TRUE(standIn->session().waitFor([&](const std::string& log) {
    return std::regex_search(log, refusedFrequency) && std::regex_search(log, refusedShift);
  })) << standIn->session().output();

  struct Case {
    std::vector<std::string> commands;
    const char* failed;  // the command rigctl reports failed
  };
  for (const Case& c : {
           Case{{"F", "14074000"}, "set_freq: error"},
           Case{{"R", "None", "O", "600000", "R", "+"}, "set_rptr_shift: error"},
           Case{{"R", "None", "O", "1600000", "R", "+", "O", "600000"}, "set_rptr_offs: error"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.commands));
    const ProgramResult result = runRigctl(port, c.commands);
    // rigctl 4.5 reports a failed command on its output and still exits with 0.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(c.failed), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Command rejected by the rig"), std::string::npos) << result.out;
    EXPECT_EQ(occurrences(result.out, ": error ="), 1u) << "the other sets worked\n" << result.out;
  }
}

// A shift and an offset set one after the other land on the shift that both
// together name, from whatever shift the radio shows.
TEST_F(ClientsTest, ShiftAndOffsetCompose) {
  ASSERT_NO_FATAL_FAILURE(startRadio(kQuickLatencyMs));
  OpenedBlock radio;
  ControlBlock& block = radio.block();
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  struct Case {
    const char* name;
    std::int32_t start;
    std::vector<Step> steps;
    const char* readBack;  // r, then o
    std::int32_t end;
  };
  for (const Case& c : {
           Case{"R then O from +1.6 MHz",
                1600000,
                {{"R -\n", "RPRT 0\n"}, {"O 7600000\n", "RPRT 0\n"}},
                "-\n7600000\n",
                -7600000},
           Case{"O then R from simplex",
                0,
                {{"O 7600000\n", "RPRT 0\n"}, {"R -\n", "RPRT 0\n"}},
                "-\n7600000\n",
                -7600000},
           Case{"O alone from simplex", 0, {{"O 7600000\n", "RPRT 0\n"}}, "None\n7600000\n", 0},
       }) {
    SCOPED_TRACE(c.name);
    // Where the radio starts, set as the controller sets it.
    block.setShift = c.start;
    ASSERT_TRUE(standIn->session().waitFor([&](const std::string&) {
      return block.shift == c.start;
    })) << standIn->session().output();
    expectSteps(client, c.steps, kSetDeadline + kAnswerMargin);
    expectAnswer(client, "r\no\n", c.readBack);
    // Long enough for any request left behind to be carried out.
    pause(std::chrono::milliseconds{5 * kQuickLatencyMs});
    EXPECT_EQ(block.shift, c.end);
  }
}

}  // namespace
