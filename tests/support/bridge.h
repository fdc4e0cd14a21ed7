// Test support: the bridge under test on a port of its own, and what its real
// clients need to reach it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_program.h"
#include "support/tcp_client.h"
#include "support/terminal.h"

// Where CI installs the clients, a missing one is a fault, not a reason to skip.
bool clientsRequired();

#define REQUIRE_CLIENT(found, what)                                          \
  do {                                                                       \
    if (found) break;                                                        \
    if (clientsRequired()) FAIL() << what << " is missing";                  \
    GTEST_SKIP() << what << " is missing; scripts/install-deps installs it"; \
  } while (false)

// Debian's python3-hamlib belongs to the system's interpreter, whatever the PATH says.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

bool pythonBindingInstalled();

struct StartedBridge {
  std::unique_ptr<ProgramSession> session;  // killed by its PID when dropped
  std::uint16_t port = 0;
  bool answering = false;  // false: `session` holds what it said instead
};

// Starts tq615rigd with `options` on a port the kernel calls free, and waits
// until it answers there; another port when someone took that one meanwhile.
StartedBridge launchBridge(const std::vector<std::string>& options = {},
                           const SessionSetup& setup = {});

// rigctl -m 2 (NET rigctl) against the bridge on `port`, run to its end.
ProgramResult runRigctl(std::uint16_t port, const std::vector<std::string>& commands);

// Sends `request` and expects `expected` back, byte for byte.
void expectAnswer(TcpClient& client, std::string_view request, std::string_view expected);
