/*
 * Starts the tq615rigd bridge on a free loopback port and checks that it answers, runs rigctl
 * against it, and decides whether a missing client skips or fails a test. launchBridge takes a
 * port from unusedPort, starts the program through ProgramSession, then probes it with a fresh
 * TcpClient until the expected reply comes or kPatience runs out. It tries up to five ports,
 * because a chosen port can be taken between being found and being bound.
 */
#include "support/bridge.h"

#include <chrono>
#include <cstdlib>

using namespace std::chrono_literals;

bool clientsRequired() {
  const char* ci = std::getenv("CI");
  // Only the exact value "true" counts; an unset or other CI value lets REQUIRE_CLIENT skip
  // instead of fail.
  return ci != nullptr && std::string_view(ci) == "true";
}

bool pythonBindingInstalled() {
  // A timeout gives exit code -1 and a killed run 128 plus the signal, so both count as not
  // installed.
  return runProgram({kSystemPython, "-c", "import Hamlib"}, kPatience).exitCode == 0;
}

namespace {

bool answering(ProgramSession& bridge, std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Stops early once the bridge has exited, since no later probe could succeed; each round
  // connects anew because a failed connect leaves the client unusable.
  while (bridge.running() && std::chrono::steady_clock::now() < deadline) {
    TcpClient probe(port);
    // Exactly six bytes, the length of "TQ615 ", are read; a shorter reply by the deadline fails
    // the comparison and the loop tries again.
    if (probe.connected() && probe.send("_\n") && probe.receive(6, kPatience) == "TQ615 ") {
      return true;
    }
    // The never-satisfied predicate turns waitFor into a 10 ms pause between probes.
    bridge.waitFor([](const std::string&) { return false; }, 10ms);
  }
  return false;
}

}  // namespace

StartedBridge launchBridge(const std::vector<std::string>& options, const SessionSetup& setup) {
  StartedBridge started;
  // Each attempt replaces the previous session, and dropping it kills the earlier process; after
  // five failures the last session and port come back with answering false.
  for (int attempt = 0; attempt < 5 && !started.answering; ++attempt) {
    started.port = unusedPort();
    std::vector<std::string> argv = {TQ615RIGD_PATH, "-t", std::to_string(started.port)};
    argv.insert(argv.end(), options.begin(), options.end());
    started.session = std::make_unique<ProgramSession>(argv, setup);
    started.answering = answering(*started.session, started.port);
  }
  return started;
}

ProgramResult runRigctl(std::uint16_t port, const std::vector<std::string>& commands) {
  std::vector<std::string> argv = {findOnPath("rigctl"), "-m", "2", "-r",
                                   "127.0.0.1:" + std::to_string(port)};
  argv.insert(argv.end(), commands.begin(), commands.end());
  return runProgram(argv, kPatience);
}

void expectAnswer(TcpClient& client, std::string_view request, std::string_view expected) {
  ASSERT_TRUE(client.send(request)) << testing::PrintToString(std::string(request));
  // Reads exactly expected.size() bytes, so extra bytes stay pending in the client for the next
  // read.
  EXPECT_EQ(client.receive(expected.size(), kPatience), expected)
      << "to " << testing::PrintToString(std::string(request));
}
