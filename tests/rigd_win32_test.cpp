// The real tq615rigd.exe in a Win32 console of its own, asked over Winsock:
// how it ends, how it keeps its port, and how it follows a stand-in that is
// started again while it runs.
// Before anything that includes windows.h.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/win32_console.h"

namespace {

constexpr const char* kLoopback = "127.0.0.1";

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, kLoopback, &address.sin_addr);
  return address;
}

// A TCP socket closed with its owner.
using Socket = std::unique_ptr<void, void (*)(void*)>;
Socket tcpSocket() {
  const SOCKET raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return Socket(raw == INVALID_SOCKET ? nullptr : reinterpret_cast<void*>(raw),
                [](void* s) { closesocket(reinterpret_cast<SOCKET>(s)); });
}
SOCKET raw(const Socket& s) {
  return reinterpret_cast<SOCKET>(s.get());
}

// A port that nothing listens on now.
std::uint16_t freePort() {
  const Socket probe = tcpSocket();
  sockaddr_in address = loopback(0);
  int length = sizeof address;
  if (bind(raw(probe), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(raw(probe), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  return ntohs(address.sin_port);
}

std::optional<Socket> connectTo(std::uint16_t port) {
  Socket client = tcpSocket();
  const sockaddr_in address = loopback(port);
  if (connect(raw(client), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  const DWORD patience = static_cast<DWORD>(kPatience.count());
  setsockopt(raw(client), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&patience),
             sizeof patience);
  return client;
}

bool accepting(std::uint16_t port) {
  return connectTo(port).has_value();
}

// The bridge's one-line answer to `command`, or what came until it stopped.
std::string ask(std::uint16_t port, const std::string& command) {
  const std::optional<Socket> client = connectTo(port);
  if (!client) return "(no connection)";
  const std::string line = command + "\n";
  send(raw(*client), line.data(), static_cast<int>(line.size()), 0);
  std::string answer;
  char buffer[512];
  while (answer.find('\n') == std::string::npos) {
    const int got = recv(raw(*client), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

class BridgeConsoleTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  static void TearDownTestSuite() { WSACleanup(); }
  void SetUp() override { resetConsole(); }

  // The program with "-t PORT" after `args`, once it accepts clients. A port
  // that another program took meanwhile is refused, and another one tried.
  std::unique_ptr<ConsoleProgram> serve(const std::string& program,
                                        const std::vector<std::string>& args = {}) {
    std::unique_ptr<ConsoleProgram> started;
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = freePort();
      std::vector<std::string> withPort = args;
      withPort.insert(withPort.end(), {"-t", std::to_string(port)});
      started = std::make_unique<ConsoleProgram>(program, withPort);
      EXPECT_TRUE(waitUntil([&] { return accepting(port) || !started->running(); }));
      if (started->running()) break;
    }
    EXPECT_TRUE(started->running()) << screenText();
    return started;
  }

  // The answer to `f`, once it is `hz`.
  bool frequencyBecomes(const std::string& hz) {
    return waitUntil([&] { return ask(port, "f") == hz + "\n"; });
  }

  std::uint16_t port = 0;
};

// Ctrl+C ends it at once with 0, and run beside the stand-in, the stand-in
// with it. (Wine cannot raise Ctrl+Break or a close, which the bridge takes
// alike.)
TEST_F(BridgeConsoleTest, CtrlCEndsItWithExitCodeZero) {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"tq615rigd.exe"},
        std::vector<std::string>{"tq615sim.exe", "--", "tq615rigd.exe"}}) {
    SCOPED_TRACE(argv.front());
    const std::unique_ptr<ConsoleProgram> program =
        serve(argv.front(), {argv.begin() + 1, argv.end()});
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    EXPECT_EQ(program->waitForExit(), 0) << screenText();
    // Under Wine the Linux process, and its socket, may go a while after:
    // now and then longer than the usual patience on a loaded machine.
    EXPECT_TRUE(waitUntil([&] { return !accepting(port); }, 3 * kPatience));
  }
}

// On Windows SO_REUSEADDR would otherwise let a later socket share the port
// and take clients meant for the bridge; under Wine, Linux refuses it anyway.
TEST_F(BridgeConsoleTest, APortInUseIsRefusedAndNeverTakenFromIt) {
  const std::unique_ptr<ConsoleProgram> bridge = serve("tq615rigd.exe");
  const std::string p = std::to_string(port);

  ConsoleProgram second("tq615rigd.exe", {"-t", p});
  EXPECT_EQ(second.waitForExit(), 1);
  const std::string refusal =
      "tq615rigd: cannot listen on 127.0.0.1:" + p + ": port " + p + " is in use";
  EXPECT_NE(screenText().find(refusal), std::string::npos) << screenText();

  const Socket thief = tcpSocket();
  const BOOL on = TRUE;
  setsockopt(raw(thief), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  const sockaddr_in address = loopback(port);
  EXPECT_NE(bind(raw(thief), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  EXPECT_EQ(ask(port, "\\get_powerstat"), "0\n") << "the first one still serves";
}

// A section lives while anyone holds it: stopped, the stand-in leaves its
// block to the bridge marked withdrawn, and a stand-in started again publishes
// into that same block, which the bridge then serves without a restart.
TEST_F(BridgeConsoleTest, FollowsAStandInStartedAgainBesideIt) {
  const std::unique_ptr<ConsoleProgram> bridge = serve("tq615rigd.exe");
  auto first = std::make_unique<ConsoleProgram>(
      "tq615sim.exe", std::vector<std::string>{"--static", "--seconds", "5"});
  ASSERT_TRUE(frequencyBecomes("438125000"));
  EXPECT_EQ(ask(port, "F 145500000"), "RPRT 0\n");
  EXPECT_TRUE(frequencyBecomes("145500000"));
  ASSERT_EQ(first->waitForExit(), 0);
  first.reset();

  HANDLE held = OpenFileMappingA(FILE_MAP_READ, FALSE, kBlockName);
  ASSERT_NE(held, nullptr) << "the bridge holds the block";
  if (const void* view = MapViewOfFile(held, FILE_MAP_READ, 0, 0, 0)) {
    EXPECT_EQ(static_cast<const ControlBlock*>(view)->version, 0);
    UnmapViewOfFile(view);
  }
  CloseHandle(held);

  ConsoleProgram second("tq615sim.exe", {"--static"});
  EXPECT_TRUE(frequencyBecomes("438125000")) << screenText();
  EXPECT_TRUE(second.running());
  EXPECT_EQ(ask(port, "F 145000000"), "RPRT 0\n");
  EXPECT_TRUE(frequencyBecomes("145000000")) << "the request reached the new stand-in";
}

}  // namespace
