// Throws arbitrary serial-line bytes at the TS-2000 protocol core, over a
// radio whose state, and whose driver's coming, going and following, come
// from the input too.
//
// An input is a header, then the line's bytes:
//   bytes 0-16   the driver's coming and going, the sizes of the reads and the
//                radio, as fuzzed_radio.h reads them
//   byte 17      at which of its looks the driver carries out a waiting set:
//                bit n for look n, mod 8
// The bytes are fed once whole and once in those reads. A set waits out its
// deadline of looks a millisecond apart unless the driver follows. Beside
// crashes and sanitizer reports, a broken rule below is a finding too.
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

#include "cat/cat_protocol.h"
#include "fuzzed_radio.h"

namespace {

using namespace fuzzed;

constexpr std::size_t kHeaderBytes = 18;
// Short, so that a set that waits it out costs few looks.
constexpr int kSetTimeoutMs = 20;

std::array<std::uint32_t, 4> requests(const ControlBlock& block) {
  return {block.setFrequency, static_cast<std::uint32_t>(block.setShift),
          static_cast<std::uint32_t>(block.setMode), static_cast<std::uint32_t>(block.setPower)};
}

struct Run {
  std::string answers;
  // Each command traced, with its answer.
  std::vector<std::pair<std::string, std::string>> commands;
  WatchedBytes block{};
  std::string pushed;  // what Auto Information added at the end
};

// The line fed `bytes` in reads of the sizes given, in turn, each served
// until nothing it sent is left to answer; then Auto Information looks.
Run feed(std::string_view bytes, const std::vector<std::size_t>& sizes,
         const std::uint8_t* header) {
  ControlBlock block;
  showRadio(block, header);
  FuzzedDriver driver{block, header};
  Rig rig{[&driver] { return driver(); }, kSetTimeoutMs};
  Run run;
  CatSession session;
  std::array<std::uint32_t, 4> lastRequests = requests(block);
  const CatTrace trace = [&](std::string_view command, std::string_view answer) {
    run.commands.emplace_back(command, answer);
    const std::array<std::uint32_t, 4> now = requests(block);
    if (answer == "?;" && !session.pending) {
      require(now == lastRequests, "a command refused at once writes nothing");
    }
    if (answer.empty() && session.pending) {
      require(radioShows(block, session.pending->request),
              "a set is answered nothing only once the radio shows it");
    }
    lastRequests = now;
  };
  std::int64_t nowMs = 0;
  unsigned looks = 0;
  const auto serve = [&] {
    serveCat(session, rig, nowMs, run.answers, &trace);
    while (session.pending) {
      require(catSetDeadline(session) == session.pending->deadlineMs, "the deadline is the set's");
      if ((header[17] >> (looks++ % 8) & 1) != 0) showCarriedOut(block, session.pending->request);
      ++nowMs;
      serveCat(session, rig, nowMs, run.answers, &trace);
    }
  };
  for (std::size_t at = 0, read = 0; at < bytes.size(); ++read) {
    const std::size_t size = std::min(sizes[read % sizes.size()], bytes.size() - at);
    session.input.append(bytes.substr(at, size));
    serve();
    at += size;
    require(session.input.size() <= kMaxCatCommandBytes,
            "what waits for its ';' is less than a command too long");
  }
  run.block = watchedBytes(block);

  // Auto Information: off, it does not look; on, it pushes the radio once.
  const unsigned asksBefore = driver.asks;
  reportChanges(session, rig, run.pushed);
  if (session.autoInformation == 0) {
    require(run.pushed.empty() && driver.asks == asksBefore, "with AI off nothing is looked at");
  }
  const std::size_t once = run.pushed.size();
  require(once == 0 || (once == 38 && run.pushed.starts_with("IF")), "a push is one IF answer");
  reportChanges(session, rig, run.pushed);
  require(run.pushed.size() == once || (once == 0 && run.pushed.size() == 38),
          "an unchanged radio is pushed once");

  requireOnlyRequestsWritten(block, header);
  return run;
}

// The length of each answer the radio gives, by its two letters.
std::optional<std::size_t> answerLength(std::string_view name) {
  constexpr std::pair<std::string_view, std::size_t> kLengths[] = {
      {"AI", 4}, {"BY", 5},  {"FA", 14}, {"FB", 14}, {"FR", 4}, {"FT", 4},  {"ID", 6}, {"IF", 38},
      {"MD", 4}, {"OF", 12}, {"OS", 4},  {"PC", 6},  {"PS", 4}, {"SA", 18}, {"SM", 8}};
  for (const auto& [known, length] : kLengths) {
    if (known == name) return length;
  }
  return std::nullopt;
}

bool isAnswerCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '+';
}

// Every answer is "?;" or two capitals, then the parameters, then ';', as
// long as that command's answer is.
void checkAnswer(std::string_view answer) {
  require(answer.empty() || answer == "?;" || answer.ends_with(';'), "an answer ends with ';'");
  if (answer.empty() || answer == "?;") return;
  const std::optional<std::size_t> length = answerLength(answer.substr(0, 2));
  require(length.has_value(), "an answer is one the radio gives");
  require(answer.size() == *length, "an answer has its command's length");
  for (char c : answer.substr(0, answer.size() - 1)) {
    require(isAnswerCharacter(c), "an answer holds capitals, digits, blanks and '+' only");
  }
}

bool isControl(char c) {
  return static_cast<unsigned char>(c) < 0x20;
}

// Each ';' the line sent ends one command, answered in order: the commands
// traced are the line's, control bytes left out, the one too long cut short.
void checkFraming(std::string_view bytes, const Run& run) {
  std::string line;
  for (char c : bytes) {
    if (!isControl(c)) line += c;
  }
  std::string answers;
  std::size_t at = 0;
  for (const auto& [command, answer] : run.commands) {
    checkAnswer(answer);
    answers += answer;
    const std::size_t end = line.find(';', at);
    require(end != std::string::npos, "a command is answered only once its ';' came");
    const std::string_view sent = std::string_view(line).substr(at, end + 1 - at);
    if (sent.size() > kMaxCatCommandBytes + 1) {
      require(answer == "?;", "a command too long is refused");
      require(command == sent.substr(0, kMaxCatCommandBytes), "a command too long is heard cut");
    } else {
      require(command == sent, "the commands are the line's, in order");
    }
    at = end + 1;
  }
  require(line.find(';', at) == std::string::npos, "every command the line ended is answered");
  require(answers == run.answers, "the answers are those of the commands");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return 0;
  const std::uint8_t* header = data;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + kHeaderBytes,
                               size - kHeaderBytes);

  const Run whole = feed(bytes, {bytes.size()}, header);
  checkFraming(bytes, whole);

  const std::vector<std::size_t> sizes = readSizes(header);
  const Run pieces = feed(bytes, sizes, header);
  require(pieces.answers == whole.answers, "the same bytes in pieces get the same answers");
  require(pieces.commands == whole.commands, "the same bytes in pieces are the same commands");
  require(pieces.block == whole.block, "the same bytes in pieces make the same requests");
  require(pieces.pushed == whole.pushed, "the same bytes in pieces leave the same to push");
  return 0;
}
