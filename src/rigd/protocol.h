// The rigctld line protocol, as Hamlib's clients speak it, over the driver's
// block: bytes from a client in, answers out. No sockets and no clock, so that
// tests and the fuzzer reach all of it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "control_block.h"

// A line longer than this is refused and its client let go.
inline constexpr std::size_t kMaxLineBytes = 1024;

// The radio as a command finds it: the block, attached on demand, or null
// while no driver publishes a usable one.
using RadioSource = std::function<ControlBlock*()>;

// What one client has sent so far of a line not yet ended.
struct Session {
  std::string partialLine;
  bool lineTooLong = false;  // why it was closed, when it was not a quit
};

enum class SessionEnd { Open, Close };

// Hears each line answered, with what it was answered.
using LineTrace = std::function<void(std::string_view line, std::string_view answers)>;

// Answers every command that `bytes` completes, in order, appending the
// answers to `answers`. Close means the client asked to quit or sent a line
// too long; what is in `answers` still goes out first.
SessionEnd feedSession(Session& session, std::string_view bytes, const RadioSource& radio,
                       std::string& answers, const LineTrace* trace = nullptr);

// Answers the commands of one line, without its end. Close after `q`.
SessionEnd answerLine(std::string_view line, const RadioSource& radio, std::string& answers);
