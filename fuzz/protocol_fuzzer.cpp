// Throws arbitrary client bytes at the bridge's protocol core, over a radio
// whose state, and whose driver's coming, going and following, come from the
// input too.
//
// An input is a header, then the client's bytes:
//   bytes 0-16   the driver's coming and going, the sizes of the reads and the
//                radio, as fuzzed_radio.h reads them
//   byte 17      at which of its looks the driver carries out a waiting set:
//                bit n for look n, mod 8
//   byte 18      how many bytes of answers the reads' client takes at a time
// The bytes are fed once whole and once in those reads, that client's
// answers held back by what it takes. A set waits out its deadline of
// looks a millisecond apart unless the driver follows. Beside crashes and
// sanitizer reports, a broken rule below is a finding too.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzzed_radio.h"
#include "rigd/protocol.h"

namespace {

using namespace fuzzed;

constexpr std::size_t kHeaderBytes = 19;
// Short, so that a set that waits it out costs few looks.
constexpr int kSetTimeoutMs = 20;

struct Run {
  std::string answers;
  SessionEnd end = SessionEnd::Open;
  bool lineTooLong = false;
  // Each command traced, with its answers.
  std::vector<std::pair<std::string, std::string>> commands;
  WatchedBytes block{};
};

// One client fed `bytes` in reads of the sizes given, in turn, until it is let
// go, taking `room` bytes of answers at a time, and served until nothing it
// sent is left to answer; at the end it stops sending.
Run feed(std::string_view bytes, const std::vector<std::size_t>& sizes, std::size_t room,
         const std::uint8_t* header) {
  ControlBlock block;
  showRadio(block, header);
  FuzzedDriver driver{block, header};
  Rig rig{[&driver] { return driver(); }, kSetTimeoutMs};
  Run run;
  const CommandTrace trace = [&](std::string_view command, std::string_view answers) {
    run.commands.emplace_back(command, answers);
  };
  Session session;
  std::int64_t nowMs = 0;
  unsigned looks = 0;
  // Serves what is there, letting time pass while a set waits.
  const auto serve = [&] {
    while (run.end == SessionEnd::Open) {
      const std::size_t before = run.answers.size();
      const std::optional<PendingSet> waiting = session.pending;
      if (waiting) {
        if ((header[17] >> (looks++ % 8) & 1) != 0) showCarriedOut(block, waiting->request);
        ++nowMs;
      }
      run.end = serveSession(session, rig, nowMs, run.answers,
                             before + std::min(room, SIZE_MAX - before), &trace);
      // The waiting set's answer comes first.
      if (waiting && !session.pending &&
          std::string_view(run.answers).substr(before).starts_with(waiting->header + "RPRT 0\n")) {
        require(radioShows(block, waiting->request),
                "a set is answered RPRT 0 only once the radio shows it");
      }
      if (!session.pending && run.answers.size() == before) break;
    }
  };
  for (std::size_t at = 0, read = 0; at < bytes.size() && run.end == SessionEnd::Open; ++read) {
    const std::size_t size = std::min(sizes[read % sizes.size()], bytes.size() - at);
    session.input.append(bytes.substr(at, size));
    serve();
    at += size;
  }
  session.ended = true;
  serve();
  require(run.end == SessionEnd::Close || session.input.empty(),
          "all that a client sent before it stopped is answered");
  run.lineTooLong = session.lineTooLong;
  run.block = watchedBytes(block);

  requireOnlyRequestsWritten(block, header);
  return run;
}

bool isEnd(char c) {
  return c == '\n' || c == '\r';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\0';
}

// The lines of `bytes`, the last one without its end, up to one too long to
// take, if any.
struct Lines {
  std::vector<std::string_view> all;
  bool tooLong = false;
};

Lines splitLines(std::string_view bytes) {
  Lines lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= bytes.size(); ++at) {
    if (at == bytes.size() || isEnd(bytes[at])) {
      if (at > start) lines.all.push_back(bytes.substr(start, at - start));
      start = at + 1;
    } else if (at - start + 1 > kMaxLineBytes) {
      lines.tooLong = true;
      break;
    }
  }
  return lines;
}

void checkAnswersAreWholeLines(const std::string& answers) {
  require(answers.empty() || answers.back() == '\n', "answers end with LF");
  require(answers.find('\r') == std::string::npos, "answers hold no CR");
  for (std::size_t start = 0; start < answers.size();) {
    const std::size_t end = answers.find('\n', start);
    const std::string_view line = std::string_view(answers).substr(start, end - start);
    if (line.starts_with("RPRT")) {
      require(line == "RPRT 0" || line == "RPRT -1" || line == "RPRT -9" || line == "RPRT -11" ||
                  line == "RPRT -20",
              "a report is RPRT 0, -1, -9, -11 or -20");
    }
    start = end + 1;
  }
}

// Every line with a command in it is answered, so that no client waits for
// ever; a separator with nothing after it holds none.
bool holdsCommand(std::string_view line) {
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  if (line.size() == 1 && std::string_view("+;|,").find(line[0]) != std::string_view::npos) {
    return false;
  }
  return !line.empty();
}

void checkFraming(std::string_view bytes, const Run& run) {
  const Lines lines = splitLines(bytes);
  std::string traced;
  // Each command stands in its line after the one before, lines in order.
  std::size_t line = 0;
  std::size_t from = 0;   // in that line, past the command before
  bool answered = false;  // whether that line had a command answered
  const auto nextLine = [&] {
    require(answered || !holdsCommand(lines.all[line]), "a line with a command is answered");
    ++line;
    from = 0;
    answered = false;
  };
  for (const auto& [command, answers] : run.commands) {
    require(!answers.empty() && answers.back() == '\n', "a command's answers are whole lines");
    while (line < lines.all.size() && lines.all[line].find(command, from) == std::string::npos) {
      nextLine();
    }
    require(line < lines.all.size(), "commands are answered in order, each of its own line");
    from = lines.all[line].find(command, from) + command.size();
    answered = true;
    traced += answers;
  }

  if (run.end == SessionEnd::Open) {
    require(!lines.tooLong, "a line too long lets the client go");
    require(traced == run.answers, "the answers are those of the commands");
    while (line < lines.all.size()) nextLine();
  } else if (run.lineTooLong) {
    require(lines.tooLong, "only a line too long is refused as one");
    require(traced + "RPRT -1\n" == run.answers, "a line too long is answered RPRT -1");
  } else {
    require(!run.commands.empty(), "a client is let go only after a command");
    const std::string& last = run.commands.back().first;
    require(last.find_first_of("qQ") != std::string::npos, "a client is let go after a quit");
    require(run.answers.ends_with("RPRT 0\n"), "a quit is answered RPRT 0");
    require(traced == run.answers, "the answers are those of the commands");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return 0;
  const std::uint8_t* header = data;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + kHeaderBytes,
                               size - kHeaderBytes);

  const Run whole = feed(bytes, {bytes.size()}, SIZE_MAX, header);
  checkAnswersAreWholeLines(whole.answers);
  checkFraming(bytes, whole);

  const std::vector<std::size_t> sizes = readSizes(header);
  const Run pieces = feed(bytes, sizes, std::size_t{header[18]} + 1, header);
  require(pieces.answers == whole.answers, "the same bytes in pieces get the same answers");
  require(pieces.end == whole.end && pieces.lineTooLong == whole.lineTooLong,
          "the same bytes in pieces end the same way");
  require(pieces.commands == whole.commands, "the same bytes in pieces are the same commands");
  require(pieces.block == whole.block, "the same bytes in pieces make the same requests");
  return 0;
}
