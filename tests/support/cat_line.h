// Test support: tq615cat on a pseudo-terminal of its own, and a program on
// the other side that opens its link as a CAT program opens a serial port.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_program.h"
#include "support/terminal.h"

// A path for a link in the test's scratch directory, used by no one yet.
std::string freshLinkPath();

// Whether `path` is a symbolic link (to anything).
bool isSymbolicLink(const std::string& path);

struct StartedCat {
  std::unique_ptr<ProgramSession> session;  // killed by its PID when dropped
  std::string link;
  bool serving = false;  // false: `session` holds what it said instead
};

// Starts tq615cat --pty at a fresh link, with `options` before it, and waits
// until the link is there.
StartedCat launchCat(const std::vector<std::string>& options = {}, const SessionSetup& setup = {});

// The lock file that a tq615cat serving `link` holds beside it.
std::string lockFileOf(const std::string& link);

// rigctl -m 2014 (Hamlib's TS-2000) on the serial port `port`, run to its end.
ProgramResult runCatRigctl(const std::string& port, const std::vector<std::string>& commands);

// The serial port at `path` as a CAT program has it: raw, 8N1.
class CatClient {
 public:
  explicit CatClient(const std::string& path);
  ~CatClient();
  CatClient(const CatClient&) = delete;
  CatClient& operator=(const CatClient&) = delete;

  bool opened() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // What came until `count` answers (each ended by ';') had, or `patience` ran out.
  std::string receive(std::size_t count, std::chrono::milliseconds patience = kPatience);
  // Everything that comes within `time`.
  std::string receiveFor(std::chrono::milliseconds time);

 private:
  // Adds what comes next to what is pending; false when nothing came before `deadline`.
  bool receiveMore(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;  // received beyond what was asked for so far
};
