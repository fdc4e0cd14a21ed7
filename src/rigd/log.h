// What the bridge says on standard error, and how much of it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum Verbosity : int {
  // Errors and each change of the driver's state: always.
  kQuiet = 0,
  // Each client coming and going.
  kConnections = 1,
  // Each command and its answer.
  kCommands = 2,
};

struct Log {
  int verbosity = kQuiet;
  // Writes one line, time-stamped.
  std::function<void(const std::string&)> write;

  void say(int level, const std::string& text) const {
    if (verbosity >= level) write(text);
  }
};

// `bytes` in double quotes, with C's escapes for quotes, backslashes and
// anything unprintable: what a client sent can never act on the terminal
// or forge a log line.
std::string quoted(std::string_view bytes);
