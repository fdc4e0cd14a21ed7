#include "cat/line_server.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "platform/clock.h"

namespace {

std::array<char, kLineReadChunk> gReadBuffer;

const char* autoInformationState(int mode) {
  switch (mode) {
    case 0:
      return "Auto Information off";
    case 1:
      return "Auto Information on (AI1): the radio's changes are sent as IF";
    default:
      return "Auto Information on (AI2): the radio's changes are sent as IF";
  }
}

class LineServer {
 public:
  LineServer(serial::Line& line, Rig& rig, const Log& log) : line_(line), rig_(rig), log_(log) {}

  std::string serve() {
    while (true) {
      std::int64_t nowUs = platform::steadyMicroseconds();
      const bool asked = wantsInput();
      const serial::Ready ready = serial::wait(line_, asked, !unsent_.empty(), sleepUs(nowUs));
      nowUs = platform::steadyMicroseconds();
      // Before reading: what is read after an opening is the new program's.
      if (ready.comings) noteComings();
      if (ready.writable && !flush()) return "the line is gone: it takes no more answers";
      // Not asked to read, it can only be telling of an error or a hang-up.
      if (ready.readable && (!asked || !receive(nowUs))) return "the line is gone: it hung up";
      if (former_ || session_.pending) serveSessions(nowUs);
      noteWaiting(nowUs);
      report(nowUs);
      if (!flush()) return "the line is gone: it takes no more answers";
      log_.flush();
    }
  }

 private:
  // Whether more of the line is to be read now: not while its commands or
  // answers pile up.
  bool wantsInput() const {
    return unsent_.size() < kLineRoom && session_.input.size() < kLineReadChunk;
  }

  bool reporting() const { return session_.autoInformation != 0 && unsent_.size() < kLineRoom; }

  // How long the loop may sleep: for ever, unless a set waits for the
  // radio, Auto Information is on or the log waits for standard error.
  std::int64_t sleepUs(std::int64_t nowUs) const {
    std::int64_t sleep = -1;
    const auto atMost = [&sleep](std::int64_t us) {
      us = std::max<std::int64_t>(us, 0);
      sleep = sleep < 0 ? us : std::min(sleep, us);
    };
    if (log_.backlogged()) atMost(std::int64_t{kLogRetryMs} * 1000);
    if (reporting()) atMost(nextReportUs_ - nowUs);
    if (const std::optional<std::int64_t> deadlineMs = waitingDeadline()) {
      atMost(setLookAfterUs(nowUs - waitingUs_));
      atMost(*deadlineMs * 1000 - nowUs);
    }
    return sleep;
  }

  // A program opened or closed the line: the one there now starts clean,
  // with none of the answers and reports meant for the one before, and with
  // a new session's defaults (Auto Information off), so that nothing piles
  // up for a program that has left. What that one asked and is not answered
  // yet is still carried out, unanswered, before anything the next asks.
  void noteComings() {
    const serial::Comings comings = serial::takeComings(line_);
    if (!comings.opened && !comings.closed) return;
    unsent_.clear();
    full_ = false;
    if (!former_ && (session_.pending || !session_.input.empty())) former_ = std::move(session_);
    session_ = CatSession{};
    log_.say(kConnections,
             comings.opened ? "a program opened the line" : "a program closed the line");
  }

  // The set that holds up the commands now, if any: that of a program that
  // left first.
  std::optional<std::int64_t> waitingDeadline() const {
    return former_ ? catSetDeadline(*former_) : catSetDeadline(session_);
  }

  // Serves the commands of a program that has left, then those of the one
  // there now.
  void serveSessions(std::int64_t nowUs) {
    if (former_) {
      std::string unheard;
      serveCat(*former_, rig_, nowUs / 1000, unheard, trace());
      if (former_->pending) return;
      former_.reset();
    }
    serveCat(session_, rig_, nowUs / 1000, unsent_, trace());
  }

  // Reads what the line sent and answers it. False once the line is gone.
  bool receive(std::int64_t nowUs) {
    const std::size_t room = kLineReadChunk - std::min(kLineReadChunk, session_.input.size());
    const serial::Transfer transfer = serial::read(line_, gReadBuffer.data(), room);
    if (transfer.flow == serial::Flow::Closed) return false;
    if (transfer.flow == serial::Flow::Moved) {
      const int before = session_.autoInformation;
      session_.input.append(gReadBuffer.data(), transfer.bytes);
      serveSessions(nowUs);
      if (session_.autoInformation != before) {
        log_.say(kConnections, autoInformationState(session_.autoInformation));
        // The first look comes at once, from the state the switch found.
        nextReportUs_ = nowUs;
      }
    }
    return true;
  }

  // A set that waits now is a new one, unless it waited before and its
  // deadline is the same.
  void noteWaiting(std::int64_t nowUs) {
    const std::optional<std::int64_t> deadline = waitingDeadline();
    if (deadline && deadline != waitingDeadline_) waitingUs_ = nowUs;
    waitingDeadline_ = deadline;
  }

  void report(std::int64_t nowUs) {
    if (!reporting() || nowUs < nextReportUs_) return;
    nextReportUs_ = nowUs + kReportLookUs;
    const std::size_t before = unsent_.size();
    reportChanges(session_, rig_, unsent_);
    if (unsent_.size() > before && log_.verbosity >= kCommands) {
      log_.say(kCommands, "reported " + quoted(std::string_view(unsent_).substr(before)));
    }
  }

  // Hands the line what it takes now. False once it is gone.
  bool flush() {
    std::size_t sent = 0;
    while (sent < unsent_.size()) {
      const serial::Transfer transfer =
          serial::write(line_, unsent_.data() + sent, unsent_.size() - sent);
      if (transfer.flow == serial::Flow::WouldBlock) break;
      if (transfer.flow == serial::Flow::Closed) return false;
      sent += transfer.bytes;
    }
    unsent_.erase(0, sent);
    const bool full = unsent_.size() >= kLineRoom;
    if (full != full_) {
      full_ = full;
      log_.say(kConnections, full ? "nothing reads the line: its commands and reports wait"
                                  : "the line is read again");
    }
    return true;
  }

  const CatTrace* trace() const { return log_.verbosity >= kCommands ? &trace_ : nullptr; }

  serial::Line& line_;
  Rig& rig_;
  const Log& log_;
  CatSession session_;
  // The commands of a program that has left, carried out before the next
  // one's, their answers heard by no one.
  std::optional<CatSession> former_;
  std::string unsent_;  // answers and reports the line has not taken yet
  bool full_ = false;
  std::int64_t nextReportUs_ = 0;
  std::int64_t waitingUs_ = 0;  // when the set waiting now began to
  std::optional<std::int64_t> waitingDeadline_;
  CatTrace trace_ = [this](std::string_view command, std::string_view answers) {
    log_.say(kCommands, quoted(command) + " -> " + quoted(answers));
  };
};

}  // namespace

std::string serveLine(serial::Line& line, Rig& rig, const Log& log) {
  return LineServer(line, rig, log).serve();
}
