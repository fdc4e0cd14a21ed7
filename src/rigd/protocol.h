// The rigctld line protocol, as Hamlib's clients speak it, over the driver's
// block: bytes from a client in, answers out. No sockets and no clock (the
// time is handed in), so that tests and the fuzzer reach all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shared/control_block.h"
#include "shared/radio_semantics.h"

// A line longer than this is refused and its client let go.
inline constexpr std::size_t kMaxLineBytes = 1024;
// What the clients are told to wait for an answer beyond a set's deadline.
inline constexpr int kAnswerMarginMs = 200;

// A set whose request is written, waiting for the radio to show it.
struct PendingSet {
  RadioRequest request;
  std::int64_t deadlineMs = 0;
  std::string header;   // what its answer opens with, before the RPRT line
  std::string command;  // as the client sent it, for the trace
};

// One client's commands: what it sent and is not answered yet.
struct Session {
  std::string input;
  std::size_t lineLeft = 0;  // bytes of input that finish a line already begun
  bool ended = false;        // the client sends no more; its last line needs no end
  std::optional<PendingSet> pending;
  bool lineTooLong = false;  // why it was closed, when it was not a quit
};

enum class SessionEnd { Open, Close };

// Hears each command answered, with what it was answered.
using CommandTrace = std::function<void(std::string_view command, std::string_view answers)>;

// Answers the commands that the session holds, in order, appending the
// answers to `answers`, until it holds no whole command, a set waits for the
// radio, or `answers` holds `room` bytes or more. Close means the client asked
// to quit or sent a line too long; what is in `answers` still goes out first.
SessionEnd serveSession(Session& session, Rig& rig, std::int64_t nowMs, std::string& answers,
                        std::size_t room = SIZE_MAX, const CommandTrace* trace = nullptr);

// Takes `bytes` into the session, then serves it.
SessionEnd feedSession(Session& session, std::string_view bytes, Rig& rig, std::int64_t nowMs,
                       std::string& answers, std::size_t room = SIZE_MAX,
                       const CommandTrace* trace = nullptr);
