// What a serving program (the bridge, the CAT line) says on standard error,
// and how much of it. Saying never waits for standard error: what it does not
// take at once is kept, up to a bound, and written as it takes more.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum Verbosity : int {
  // Errors and each change of the driver's state: always.
  kQuiet = 0,
  // Each client coming and going; the line a program serves.
  kConnections = 1,
  // Each command and its answer.
  kCommands = 2,
};

// What is kept for standard error while it takes nothing. As much again as a
// Linux pipe holds, so together they ride out a reader's pause of some
// hundreds of lines; room for several of the longest trace lines (a line of
// 1 KiB, quoted, and kTracedAnswerBytes of its answers, quoted: some 12 KiB);
// and little beside the megabyte the bridge's clients may have waiting.
inline constexpr std::size_t kLogBacklogBytes = 64 * 1024;

// While lines are kept, how often the serving loop should offer them to
// standard error again: a reader that comes back sees them within a tenth of
// a second, and one that never does costs ten wake-ups a second.
inline constexpr int kLogRetryMs = 100;

// How much of a line's answers its trace shows. A line of `_` commands is
// answered with some 60 KB, which would take the whole backlog by itself.
inline constexpr std::size_t kTracedAnswerBytes = 2 * 1024;

// Lines on their way to standard error, oldest first, as whole lines: the
// rest of a line partly written goes out before any other. Past `bound`
// bytes, lines are dropped and counted, and a line saying how many takes
// their place, in order, before whatever is kept after them.
class LogBacklog {
 public:
  explicit LogBacklog(std::size_t bound = kLogBacklogBytes) : bound_(bound) {}

  // Keeps "`stamp` `text`\n", or drops it when it does not fit.
  void add(std::string_view stamp, std::string_view text);
  // What to write next: the rest of the oldest line; empty when none waits.
  std::string_view next() const;
  // `count` bytes of next() went out.
  void taken(std::size_t count);
  // Bytes waiting in all, notices of dropped lines included.
  std::size_t bytes() const { return bytes_; }
  // Lines dropped that no notice counts yet.
  std::size_t dropped() const { return dropped_; }
  bool empty() const { return lines_.empty(); }
  void clear();

 private:
  // Queues the notice of the lines dropped so far.
  void tellDropped();

  std::size_t bound_;
  std::deque<std::string> lines_;
  std::size_t sent_ = 0;  // of lines_.front()
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
  std::string droppedStamp_;  // the first dropped line's, to keep the stamps in order
};

// Hands standard error what it takes now, without waiting: how many of
// `bytes` it took, or none once it will never take anything again.
using LogWriter = std::function<std::optional<std::size_t>(std::string_view bytes)>;

class Log {
 public:
  Log(int level, std::function<std::string()> stamp, LogWriter write,
      std::size_t bound = kLogBacklogBytes)
      : verbosity(level), stamp_(std::move(stamp)), write_(std::move(write)), backlog_(bound) {}

  int verbosity = kQuiet;

  // One line, time-stamped, when `level` is within the verbosity.
  void say(int level, std::string_view text) const;
  // Writes what is kept, as far as standard error takes it now.
  void flush() const;
  // Lines are kept that standard error has not taken yet: flush() again
  // within kLogRetryMs.
  bool backlogged() const { return !backlog_.empty(); }

 private:
  std::function<std::string()> stamp_;
  LogWriter write_;
  // What waits for standard error is no part of what the log is: a const Log
  // still says and flushes.
  mutable LogBacklog backlog_;
  mutable bool closed_ = false;
};

// `bytes` in double quotes, with C's escapes for quotes, backslashes and
// anything unprintable: what a client sent can never act on the terminal
// or forge a log line.
std::string quoted(std::string_view bytes);
// The first `limit` of `bytes`, quoted, and how many more there were:
// "\"ab\"... (3 bytes more)". Just quoted when there are no more.
std::string quotedPrefix(std::string_view bytes, std::size_t limit = kTracedAnswerBytes);

// "a", "a and b", "a, b and c": a list in a log line.
std::string inWords(const std::vector<std::string>& items);
