/*
 * Exercises the log's bounded backlog, the Log that writes through it, and two text helpers. run
 * drives a LogBacklog with a script of added lines and partial takes, copying bytes out the way a
 * standard error that accepts only some of them would, then drains it. The LogTest fixture builds
 * a Log whose write callback takes at most `room` bytes, or returns nullopt once closed, and whose
 * stamp callback numbers each line. The quoting and inWords tests check the escaped, shortened
 * text and the joined list directly.
 */
#include "shared/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// --- What is kept, and what is dropped ------------------------------------------

struct Step {
  // Only `text` is used for Add and only `count` for Take.
  enum Kind { Add, Take } kind;
  std::string text;       // Add: the line, without its stamp
  std::size_t count = 0;  // Take: how many bytes standard error takes now
};

Step add(std::string text) {
  return {Step::Add, std::move(text)};
}
Step take(std::size_t count) {
  return {Step::Take, {}, count};
}

// Everything standard error gets: what it takes at each step, then the rest.
// Each line is stamped with its number, so a notice shows whose stamp it has.
std::string run(std::size_t bound, const std::vector<Step>& steps) {
  LogBacklog backlog(bound);
  std::string written;
  int added = 0;
  // Takes up to `count` bytes by pairing next(), which yields what is left of the head line, with
  // taken() for what was copied; it stops once the backlog is empty, so a Take larger than what
  // waits is harmless.
  const auto write = [&](std::size_t count) {
    while (count > 0 && !backlog.empty()) {
      const std::string_view next = backlog.next();
      const std::size_t now = std::min(count, next.size());
      written.append(next.substr(0, now));
      backlog.taken(now);
      count -= now;
    }
  };
  for (const Step& step : steps) {
    if (step.kind == Step::Add) {
      backlog.add("s" + std::to_string(++added), step.text);
    } else {
      write(step.count);
    }
  }
  // The drain must leave no bytes and no dropped lines still to report, so a pending notice has to
  // come out as part of it.
  write(std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(backlog.bytes(), 0u);
  EXPECT_EQ(backlog.dropped(), 0u);
  return written;
}

TEST(LogBacklogTest, KeepsWholeLinesUpToItsBoundAndTellsWhereLinesWereDropped) {
  struct Case {
    const char* what;
    std::size_t bound;
    std::vector<Step> steps;
    std::string written;
  };
  // Each line here is 8 bytes: "sN xxxx\n".
  for (const Case& c : {
           // Each line is 8 bytes. In the half-room case, with bound 24, three lines fill it and
           // dddd is dropped; take(8) leaves 16 waiting, so eeee is dropped although it would fit;
           // take(4) leaves 12, half the bound, so ffff is kept after a notice for the two.
           Case{"all fit",
                24,
                {add("aaaa"), add("bbbb"), add("cccc")},
                "s1 aaaa\ns2 bbbb\ns3 cccc\n"},
           Case{"dropped past the bound, told once the rest is out",
                24,
                {add("aaaa"), add("bbbb"), add("cccc"), add("dddd"), add("eeee")},
                "s1 aaaa\ns2 bbbb\ns3 cccc\ns4 ... 2 log lines dropped\n"},
           Case{"one dropped",
                16,
                {add("aaaa"), add("bbbb"), add("cccc")},
                "s1 aaaa\ns2 bbbb\ns3 ... 1 log line dropped\n"},
           Case{"the notice comes before what is kept after the drop",
                24,
                {add("aaaa"), add("bbbb"), add("cccc"), add("dddd"), take(16), add("eeee")},
                "s1 aaaa\ns2 bbbb\ns3 cccc\ns4 ... 1 log line dropped\ns5 eeee\n"},
           Case{"dropping goes on until half the room is free",
                24,
                {add("aaaa"), add("bbbb"), add("cccc"), add("dddd"), take(8), add("eeee"), take(4),
                 add("ffff")},
                "s1 aaaa\ns2 bbbb\ns3 cccc\ns4 ... 2 log lines dropped\ns6 ffff\n"},
           Case{"a line larger than the bound is dropped alone",
                24,
                {add("aaaa"), add(std::string(30, 'x')), add("cccc")},
                "s1 aaaa\ns2 ... 1 log line dropped\ns3 cccc\n"},
           Case{"with nothing kept before it, told at once",
                40,
                {add(std::string(40, 'x')), add("bbbb")},
                "s1 ... 1 log line dropped\ns2 bbbb\n"},
           Case{"a line partly written is finished before any other",
                24,
                {add("aaaa"), take(3), add("bbbb"), take(2), add("cccc")},
                "s1 aaaa\ns2 bbbb\ns3 cccc\n"},
       }) {
    EXPECT_EQ(run(c.bound, c.steps), c.written) << c.what;
  }
}

// With bound 16, two 8-byte lines fill it and the next two are dropped; the counts below follow
// the first line as it is taken in pieces.
TEST(LogBacklogTest, CountsWhatWaitsAndWhatIsDropped) {
  LogBacklog backlog(16);
  backlog.add("s1", "aaaa");
  backlog.add("s2", "bbbb");
  backlog.add("s3", "cccc");
  backlog.add("s4", "dddd");
  EXPECT_EQ(backlog.bytes(), 16u);
  EXPECT_EQ(backlog.dropped(), 2u);
  EXPECT_EQ(backlog.next(), "s1 aaaa\n");
  backlog.taken(5);
  // After 5 of its 8 bytes, next() returns only the last 3, and bytes() falls by exactly what was
  // taken.
  EXPECT_EQ(backlog.next(), "aa\n");
  EXPECT_EQ(backlog.bytes(), 11u);
  // These take the rest of s1 and all of s2, so nothing kept is left ahead of the notice.
  backlog.taken(3);
  backlog.taken(8);
  EXPECT_EQ(backlog.next(), "s3 ... 2 log lines dropped\n") << "told once the rest is out";
  // dropped() is zero once the notice is queued, though none of its bytes has been taken yet.
  EXPECT_EQ(backlog.dropped(), 0u);
}

// --- The log over a standard error that takes what it has room for ------------------

class LogTest : public testing::Test {
 protected:
  // What standard error takes from here on; none once it is closed.
  std::size_t room = std::numeric_limits<std::size_t>::max();
  // Once set, the write callback refuses everything, acting as a stream that will never take bytes
  // again.
  bool closed = false;
  std::string written;
  // Counts calls to the write callback, so a test can tell that a closed stream is no longer
  // tried.
  int writes = 0;
  int stamps = 0;

  // Built with verbosity kConnections, a stamp counting up from s1, a write callback returning how
  // many bytes it took, and 32, which the tests below treat as the backlog bound: three 10-byte
  // lines fit and a fourth does not.
  Log log{kConnections, [this] { return "s" + std::to_string(++stamps); },
          [this](std::string_view bytes) -> std::optional<std::size_t> {
            ++writes;
            // nullopt, unlike a count of zero, means nothing will ever be taken.
            if (closed) return std::nullopt;
            const std::size_t now = std::min(room, bytes.size());
            written.append(bytes.substr(0, now));
            room -= now;
            return now;
          },
          32};
};

// kCommands lies beyond kConnections, so its line is not written, and nothing is left waiting.
TEST_F(LogTest, SaysAtOnceWhatIsWithinItsVerbosity) {
  log.say(kQuiet, "quiet");
  log.say(kConnections, "connected");
  log.say(kCommands, "a command");
  EXPECT_EQ(written, "s1 quiet\ns2 connected\n");
  EXPECT_FALSE(log.backlogged());
}

// "s1 first line\n" is 14 bytes: 10 go out, "ine\n" waits and "second" queues behind it; room 4
// then takes exactly that tail, and with room restored the next say() writes "s2 second\n" before
// its own line.
TEST_F(LogTest, NeverMixesPartsOfLinesHoweverLittleIsTaken) {
  room = 10;
  log.say(kQuiet, "first line");
  EXPECT_TRUE(log.backlogged());
  log.say(kQuiet, "second");
  room = 4;
  log.flush();
  room = 1000;
  log.say(kQuiet, "third");
  EXPECT_EQ(written, "s1 first line\ns2 second\ns3 third\n");
  EXPECT_FALSE(log.backlogged());
}

TEST_F(LogTest, KeepsWhatStandardErrorDoesNotTakeAndTellsWhatItDropped) {
  room = 0;
  for (int i = 1; i <= 10; ++i) log.say(kQuiet, "line " + std::to_string(i));
  EXPECT_EQ(written, "");
  EXPECT_TRUE(log.backlogged());

  room = 1000;
  log.flush();
  EXPECT_EQ(written, "s1 line 1\ns2 line 2\ns3 line 3\ns4 ... 7 log lines dropped\n");
  EXPECT_FALSE(log.backlogged());
  log.say(kQuiet, "line 11");
  EXPECT_TRUE(written.ends_with("dropped\ns11 line 11\n")) << written;
}

// After one nullopt the backlog is discarded, and later say() and flush() must not call the write
// callback at all.
TEST_F(LogTest, AStandardErrorGoneForGoodKeepsNothing) {
  room = 0;
  log.say(kQuiet, "kept");
  closed = true;
  log.flush();
  EXPECT_FALSE(log.backlogged());
  const int before = writes;
  log.say(kQuiet, "never written");
  log.flush();
  EXPECT_EQ(writes, before);
  EXPECT_FALSE(log.backlogged());
}

// --- Quoting -------------------------------------------------------------------------

TEST(QuotedTest, EscapesWhatCouldActOnATerminalAndShowsOnlyTheFirstBytes) {
  struct Case {
    std::string bytes;
    std::size_t limit;
    const char* shown;
  };
  // The limit counts source bytes, not shown characters: three escape bytes with limit 1 show one
  // as \x1B and report 2 more.
  for (const Case& c : {
           Case{"", 0, R"("")"},
           Case{"VFOA\n", 5, R"("VFOA\n")"},
           Case{"VFOA\n", 4, R"("VFOA"... (1 bytes more))"},
           Case{"438125000\nVFOA\n", 0, R"(""... (15 bytes more))"},
           Case{"\r\"\\\x1B[2J\x7F\xFF", 100, R"("\r\"\\\x1B[2J\x7F\xFF")"},
           Case{"\x1B\x1B\x1B", 1, R"("\x1B"... (2 bytes more))"},
       }) {
    EXPECT_EQ(quotedPrefix(c.bytes, c.limit), c.shown) << testing::PrintToString(c.bytes);
    // Where every byte fits, quoted must read exactly as quotedPrefix does, with no suffix.
    if (c.bytes.size() <= c.limit) {
      EXPECT_EQ(::quoted(c.bytes), c.shown);
    }
  }
}

// A command line's trace must never take the whole backlog by itself, however
// long its answers and however much of it is escaped.
TEST(QuotedTest, TheLongestTraceLeavesRoomInTheBacklog) {
  // Every 0xFF byte is escaped, giving the longest quoting per byte, and the address is the
  // longest IPv6 form with a five-digit port.
  const std::string line(1024, '\xFF');
  const std::string answers(64 * 1024, '\xFF');
  // quotedPrefix is called with its default limit, so the 64 KiB of answers must be cut short for
  // the trace to stay under a quarter of kLogBacklogBytes.
  const std::string trace = "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535 " + ::quoted(line) +
                            " -> " + quotedPrefix(answers);
  EXPECT_LT(trace.size(), kLogBacklogBytes / 4);
}

// The addresses a server listens on, as its first log line lists them.
TEST(InWordsTest, JoinsAListAsASentenceDoes) {
  // None gives the empty string, two join with "and", and more take commas before the last "and".
  EXPECT_EQ(inWords({}), "");
  EXPECT_EQ(inWords({"a"}), "a");
  EXPECT_EQ(inWords({"a", "b"}), "a and b");
  EXPECT_EQ(inWords({"a", "b", "c"}), "a, b and c");
}

}  // namespace
