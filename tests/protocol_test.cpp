/*
 * Tests a server for rigctld's text protocol, run by Session over a simulated radio from
 * DrivenRadio, which supplies the control block, the rig settings, a clock in nowMs, look() for
 * the driver's turn, reset(), and counters and checks on the watched bytes. feedSession takes new
 * client bytes and appends answers to a string. While session.pending shows a set waiting for the
 * radio, the helpers call look() and serveSession again until the set is answered. Each helper
 * builds a fresh Session, so no case inherits another's input or pending set, and cases compare
 * answers exactly and check that only the expected request bytes changed.
 */
#include "rigd/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/driven_radio.h"

namespace {

using namespace std::literals;

// A line, without its end, with the answers it must get and the request it
// must write.
struct Case {
  // The line without its end; expectCase appends "\n".
  std::string_view line;
  std::string_view answers;
  // None means the line must change no request byte; otherwise `value` is what it must write to
  // that request.
  Request request = Request::None;
  std::int64_t value = 0;
};

// The fixture's helpers each drive one new Session to its end and return the answers it wrote.
class ProtocolTest : public DrivenRadio {
 protected:
  // Feeds `bytes`, then lets time pass and the driver look until no set waits.
  SessionEnd feedAndSettle(Session& session, std::string_view bytes, std::string& answers) {
    // feedSession answers every complete line it can; the loop then plays the driver with look()
    // and serves again, so a set answered later still lands in `answers` before the helper
    // returns.
    SessionEnd end = feedSession(session, bytes, rig, nowMs, answers);
    while (session.pending && end == SessionEnd::Open) {
      look(session);
      end = serveSession(session, rig, nowMs, answers);
    }
    return end;
  }

  // The answers to `bytes` fed to a new client in one piece.
  std::string answersTo(std::string_view bytes, SessionEnd end = SessionEnd::Open) {
    return answersInPieces({bytes}, end);
  }

  // The answers to `bytes` fed in the pieces given, each piece but the last
  // leaving the client open.
  std::string answersInPieces(const std::vector<std::string_view>& pieces,
                              SessionEnd end = SessionEnd::Open) {
    Session session;
    std::string answers;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // Only the last piece may end the client; an earlier Close would mean the client was cut off
      // too soon.
      const SessionEnd expected = i + 1 == pieces.size() ? end : SessionEnd::Open;
      EXPECT_EQ(feedAndSettle(session, pieces[i], answers), expected) << "piece " << i;
    }
    // Copied out of the local session so a test can check why its client was closed.
    lineTooLong = session.lineTooLong;
    return answers;
  }

  // Runs a case from the radio as reset, changed by `state` if given: its
  // answers, and no byte changed but those of its request and, where the
  // driver carried it out, of the radio's state that shows it.
  void expectCase(const Case& c, RadioState state = nullptr) {
    reset();
    // Applied after reset, so the case starts from the reset radio with only these fields changed.
    if (state != nullptr) state(block);
    SCOPED_TRACE(testing::Message() << "line \"" << c.line << "\"");
    // Taken before the line, then compared by expectOnly against c.request and c.value.
    const WatchedBytes before = watched();
    EXPECT_EQ(answersTo(std::string(c.line) + "\n"), c.answers);
    expectOnly(before, c.request, c.value);
  }

  bool lineTooLong = false;  // of the last client fed
};

TEST_F(ProtocolTest, AnswersEachCommandInTheDefaultProtocol) {
  for (const Case& c : {
           // The reset radio reads 438125000 Hz, PKTFM and a shift of -7600000, which explains
           // answers below: "O 600000" keeps the minus direction and asks for -600000, and "R +"
           // keeps the 7600000 offset. Mode names match case-sensitively, so "M fm 0" fails, and
           // the byte 0x8b is the short form of \get_dcd.
           Case{"f", "438125000\n"},
           Case{"F 145500000", "RPRT 0\n", Request::Frequency, 145500000},
           Case{"F 145500000.000000", "RPRT 0\n", Request::Frequency, 145500000},
           Case{"F  145500000", "RPRT 0\n", Request::Frequency, 145500000},
           Case{"F \t 145500000 ", "RPRT 0\n", Request::Frequency, 145500000},
           Case{"F145500000", "RPRT 0\n", Request::Frequency, 145500000},
           Case{"F 450000000", "RPRT 0\n", Request::Frequency, 450000000},
           Case{"m", "PKTFM\n12500\n"},
           Case{"M FM 0", "RPRT 0\n", Request::Mode, ModeFm},
           Case{"M PKTFM 12500", "RPRT 0\n", Request::Mode, ModeAfsk},
           Case{"M FM-D -1", "RPRT 0\n", Request::Mode, ModeAfsk},
           Case{"M RTTY 500", "RPRT 0\n", Request::Mode, ModeFsk},
           Case{"M AM 0", "RPRT -1\n"},
           Case{"M fm 0", "RPRT -1\n"},
           Case{"v", "VFOA\n"},
           Case{"V VFOA", "RPRT 0\n"},
           Case{"V currVFO", "RPRT 0\n"},
           Case{"V VFOB", "RPRT -11\n"},
           Case{"t", "1\n"},
           Case{"T 1", "RPRT -11\n"},
           Case{"T 0", "RPRT -11\n"},
           Case{"\\get_dcd", "1\n"},
           Case{"\x8b", "1\n"},
           Case{"r", "-\n"},
           Case{"R +", "RPRT 0\n", Request::Shift, 7600000},
           Case{"R -", "RPRT 0\n", Request::Shift, -7600000},
           Case{"R None", "RPRT 0\n", Request::Shift, 0},
           Case{"R up", "RPRT -1\n"},
           Case{"o", "7600000\n"},
           Case{"O 600000", "RPRT 0\n", Request::Shift, -600000},
           Case{"l STRENGTH", "3\n"},
           Case{"l RAWSTR", "128\n"},
           Case{"l RFPOWER", "1.000000\n"},
           Case{"l AF", "RPRT -11\n"},
           Case{"L RFPOWER 0.5", "RPRT 0\n", Request::Power, PowerMed},
           Case{"L AF 0.5", "RPRT -11\n"},
           Case{"s", "0\nVFOA\n"},
           Case{"S 0 VFOA", "RPRT 0\n"},
           Case{"S 1 VFOB", "RPRT -11\n"},
           Case{"S 2 VFOA", "RPRT -1\n"},
           Case{"\\get_powerstat", "1\n"},
           Case{"\\chk_vfo", "0\n"},
           Case{"\\get_lock_mode", "0\nRPRT 0\n"},
       }) {
    expectCase(c);
  }
}

TEST_F(ProtocolTest, AnswersEachCommandInTheExtendedProtocol) {
  for (const Case& c : {
           // A leading +, ;, | or , asks for the extended form: a header echoing the long name and
           // the arguments given, labelled values, then RPRT, joined by newline for + and by the
           // prefix character otherwise, with a newline at the very end. \chk_vfo answers "ChkVFO:
           // 0" alone whatever the prefix.
           Case{"+f", "get_freq:\nFrequency: 438125000\nRPRT 0\n"},
           Case{";f", "get_freq:;Frequency: 438125000;RPRT 0\n"},
           Case{"|f", "get_freq:|Frequency: 438125000|RPRT 0\n"},
           Case{",f", "get_freq:,Frequency: 438125000,RPRT 0\n"},
           Case{"+F 145500000", "set_freq: 145500000\nRPRT 0\n", Request::Frequency, 145500000},
           Case{"|F 145500000", "set_freq: 145500000|RPRT 0\n", Request::Frequency, 145500000},
           Case{"+\\set_freq 145500000", "set_freq: 145500000\nRPRT 0\n", Request::Frequency,
                145500000},
           Case{";m", "get_mode:;Mode: PKTFM;Passband: 12500;RPRT 0\n"},
           Case{"+M FM 0", "set_mode: FM 0\nRPRT 0\n", Request::Mode, ModeFm},
           Case{"+v", "get_vfo:\nVFO: VFOA\nRPRT 0\n"},
           Case{",V VFOA", "set_vfo: VFOA,RPRT 0\n"},
           Case{"+t", "get_ptt:\nPTT: 1\nRPRT 0\n"},
           Case{"+T 1", "set_ptt: 1\nRPRT -11\n"},
           Case{"+\\get_dcd", "get_dcd:\nDCD: 1\nRPRT 0\n"},
           Case{"+\x8b", "get_dcd:\nDCD: 1\nRPRT 0\n"},
           Case{"+r", "get_rptr_shift:\nRptr Shift: -\nRPRT 0\n"},
           Case{";R +", "set_rptr_shift: +;RPRT 0\n", Request::Shift, 7600000},
           Case{"+o", "get_rptr_offs:\nRptr Offset: 7600000\nRPRT 0\n"},
           Case{"+O 600000", "set_rptr_offs: 600000\nRPRT 0\n", Request::Shift, -600000},
           Case{"+l STRENGTH", "get_level: STRENGTH\n3\nRPRT 0\n"},
           Case{";l RFPOWER", "get_level: RFPOWER;1.000000;RPRT 0\n"},
           Case{"+L RFPOWER 0.2", "set_level: RFPOWER 0.2\nRPRT 0\n", Request::Power, PowerLow},
           Case{"+s", "get_split_vfo:\nSplit: 0\nTX VFO: VFOA\nRPRT 0\n"},
           Case{"+S 0 VFOA", "set_split_vfo: 0 VFOA\nRPRT 0\n"},
           Case{"+\\get_powerstat", "get_powerstat:\nPower Status: 1\nRPRT 0\n"},
           Case{"+\\chk_vfo", "ChkVFO: 0\n"},
           Case{";\\chk_vfo", "ChkVFO: 0\n"},
           Case{"+\\get_lock_mode", "get_lock_mode:\nLocked: 0\nRPRT 0\n"},
           // A failure, and arguments that are missing: the ones given are echoed.
           Case{"+l AF", "get_level: AF\nRPRT -11\n"},
           Case{"+F", "set_freq:\nRPRT -1\n"},
           Case{"+M FM", "set_mode: FM\nRPRT -1\n"},
           Case{"+F 1e8", "set_freq: 1e8\nRPRT -1\n"},
           // The separator counts for its own command only.
           Case{"+fm", "get_freq:\nFrequency: 438125000\nRPRT 0\nPKTFM\n12500\n"},
           Case{"f;f", "438125000\nget_freq:;Frequency: 438125000;RPRT 0\n"},
       }) {
    expectCase(c);
  }
}

TEST_F(ProtocolTest, EachShortNameIsItsLongName) {
  // Each pair must give the same answers and leave the first kWatchedBytes of the block identical,
  // so the short name acts exactly as its long name.
  for (const auto& [shortForm, longForm] : {
           std::pair{"f", "\\get_freq"},
           std::pair{"F 145500000", "\\set_freq 145500000"},
           std::pair{"m", "\\get_mode"},
           std::pair{"M RTTY 0", "\\set_mode RTTY 0"},
           std::pair{"v", "\\get_vfo"},
           std::pair{"V VFOB", "\\set_vfo VFOB"},
           std::pair{"t", "\\get_ptt"},
           std::pair{"T 1", "\\set_ptt 1"},
           std::pair{"\x8b", "\\get_dcd"},
           std::pair{"r", "\\get_rptr_shift"},
           std::pair{"R +", "\\set_rptr_shift +"},
           std::pair{"o", "\\get_rptr_offs"},
           std::pair{"O 5000000", "\\set_rptr_offs 5000000"},
           std::pair{"l RAWSTR", "\\get_level RAWSTR"},
           std::pair{"L RFPOWER 1", "\\set_level RFPOWER 1"},
           std::pair{"s", "\\get_split_vfo"},
           std::pair{"S 0 VFOA", "\\set_split_vfo 0 VFOA"},
           std::pair{"_", "\\get_info"},
           std::pair{"+f", "+\\get_freq"},
       }) {
    SCOPED_TRACE(shortForm);
    reset();
    const std::string shortAnswers = answersTo(std::string(shortForm) + "\n");
    unsigned char afterShort[kWatchedBytes];
    // Copied after the short form because the reset() before the long form puts the block back.
    std::memcpy(afterShort, &block, kWatchedBytes);
    reset();
    EXPECT_EQ(answersTo(std::string(longForm) + "\n"), shortAnswers);
    EXPECT_EQ(std::memcmp(afterShort, &block, kWatchedBytes), 0);
  }
}

TEST_F(ProtocolTest, ReadsFollowTheRadiosState) {
  struct Reading {
    RadioState state;
    Case c;
  };
  for (const Reading& r : {
           // Values outside the known sets read as None or 0.000000 rather than failing, and the
           // extremes check formatting: 4294967295 prints whole, levels 0 and 255 give STRENGTH
           // -54 and 60, and a shift of INT32_MIN gives an offset of 2147483648, a magnitude int32
           // cannot hold.
           Reading{[](ControlBlock& b) { b.frequency = 0; }, {"f", "0\n"}},
           Reading{[](ControlBlock& b) { b.frequency = 4294967295u; }, {"f", "4294967295\n"}},
           Reading{[](ControlBlock& b) { b.mode = ModeFm; }, {"m", "FM\n12500\n"}},
           Reading{[](ControlBlock& b) { b.mode = ModeFsk; }, {"m", "RTTY\n12500\n"}},
           Reading{[](ControlBlock& b) { b.mode = 0; }, {"m", "None\n12500\n"}},
           Reading{[](ControlBlock& b) { b.mode = 4; }, {"m", "None\n12500\n"}},
           Reading{[](ControlBlock& b) { b.indicators = 0; }, {"t", "0\n"}},
           Reading{[](ControlBlock& b) { b.indicators = 0; }, {"\x8b", "0\n"}},
           Reading{[](ControlBlock& b) { b.indicators = 0xF7; }, {"t", "0\n"}},
           Reading{[](ControlBlock& b) { b.indicators = IndicatorT; }, {"t", "1\n"}},
           Reading{[](ControlBlock& b) { b.indicators = 0xFD; }, {"\\get_dcd", "0\n"}},
           Reading{[](ControlBlock& b) { b.indicators = IndicatorS; }, {"\\get_dcd", "1\n"}},
           Reading{[](ControlBlock& b) { b.shift = 0; }, {"r", "None\n"}},
           Reading{[](ControlBlock& b) { b.shift = 0; }, {"o", "0\n"}},
           Reading{[](ControlBlock& b) { b.shift = 600000; }, {"r", "+\n"}},
           Reading{[](ControlBlock& b) { b.shift = 600000; }, {"o", "600000\n"}},
           Reading{[](ControlBlock& b) { b.shift = INT32_MIN; }, {"o", "2147483648\n"}},
           Reading{[](ControlBlock& b) { b.level = 0; }, {"l STRENGTH", "-54\n"}},
           Reading{[](ControlBlock& b) { b.level = 0; }, {"l RAWSTR", "0\n"}},
           Reading{[](ControlBlock& b) { b.level = 255; }, {"l STRENGTH", "60\n"}},
           Reading{[](ControlBlock& b) { b.level = 255; }, {"l RAWSTR", "255\n"}},
           Reading{[](ControlBlock& b) { b.power = PowerLow; }, {"l RFPOWER", "0.333333\n"}},
           Reading{[](ControlBlock& b) { b.power = PowerMed; }, {"l RFPOWER", "0.666667\n"}},
           Reading{[](ControlBlock& b) { b.power = 0; }, {"l RFPOWER", "0.000000\n"}},
           Reading{[](ControlBlock& b) { b.power = 4; }, {"l RFPOWER", "0.000000\n"}},
       }) {
    expectCase(r.c, r.state);
  }
}

// The shift's direction and size are set apart, so each keeps the other; an
// offset given while the radio is simplex waits for the next direction.
TEST_F(ProtocolTest, ShiftRequestsKeepWhatTheyDoNotSet) {
  // Starting shifts: simplex, +600000, the lowest int32 value and +1600000.
  const RadioState none = [](ControlBlock& b) { b.shift = 0; };
  const RadioState up = [](ControlBlock& b) { b.shift = 600000; };
  const RadioState lowest = [](ControlBlock& b) { b.shift = INT32_MIN; };
  const RadioState plus16 = [](ControlBlock& b) { b.shift = 1600000; };
  // From INT32_MIN a direction keeps the magnitude clamped to INT32_MAX. From simplex with no
  // offset given, + or - takes 1600000, as the none cases show. "R None o r" from +1600000 asks
  // for 0 yet still reads the 1600000 offset back, so a later direction restores it. An offset
  // given while simplex writes nothing until a direction follows.
  for (const auto& [state, c] : {
           // Each command works from the shift that the one before left.
           std::pair{plus16, Case{"R - O 7600000", "RPRT 0\nRPRT 0\n", Request::Shift, -7600000}},
           std::pair{none, Case{"O 7600000 R -", "RPRT 0\nRPRT 0\n", Request::Shift, -7600000}},
           std::pair{plus16, Case{"R None o r", "RPRT 0\n1600000\nNone\n", Request::Shift, 0}},
           std::pair{plus16, Case{"R None R -", "RPRT 0\nRPRT 0\n", Request::Shift, -1600000}},
           std::pair{none, Case{"R +", "RPRT 0\n", Request::Shift, 1600000}},
           std::pair{none, Case{"R -", "RPRT 0\n", Request::Shift, -1600000}},
           std::pair{none, Case{"R None", "RPRT 0\n", Request::Shift, 0}},
           std::pair{up, Case{"R -", "RPRT 0\n", Request::Shift, -600000}},
           std::pair{up, Case{"R +", "RPRT 0\n", Request::Shift, 600000}},
           std::pair{lowest, Case{"R +", "RPRT 0\n", Request::Shift, INT32_MAX}},
           std::pair{lowest, Case{"R -", "RPRT 0\n", Request::Shift, -INT32_MAX}},
           std::pair{none, Case{"O 600000", "RPRT 0\n"}},
           std::pair{none, Case{"O 600000 R -", "RPRT 0\nRPRT 0\n", Request::Shift, -600000}},
           std::pair{none, Case{"O 600000 o r", "RPRT 0\n600000\nNone\n"}},
           std::pair{up, Case{"O 7600000", "RPRT 0\n", Request::Shift, 7600000}},
           std::pair{up, Case{"O 0", "RPRT 0\n", Request::Shift, 0}},
       }) {
    expectCase(c, state);
  }
}

// A set answers once the radio shows what it asked, RPRT -9 when it does not
// within the deadline, and at once when the radio shows it already; the
// commands after it wait their turn and find the radio as it left it.
TEST_F(ProtocolTest, ASetIsAnsweredWhenTheRadioHasDoneIt) {
  const RadioState none = [](ControlBlock& b) { b.shift = 0; };
  // Going by the cases, with Follows a set is answered after 1 ms, and with Refuses it gets RPRT
  // -9 after 800 ms while the read after it shows the radio unchanged.
  struct WaitCase {
    std::string_view line;
    Driver driverDoes;
    std::string_view answers;
    std::int64_t waitedMs;  // until the set was answered
    RadioState state = nullptr;
  };
  for (const WaitCase& c : {
           WaitCase{"F 145500000 f", Driver::Follows, "RPRT 0\n145500000\n", 1},
           WaitCase{"+F 145500000", Driver::Follows, "set_freq: 145500000\nRPRT 0\n", 1},
           WaitCase{"M FM 0 m", Driver::Follows, "RPRT 0\nFM\n12500\n", 1},
           WaitCase{"L RFPOWER 0 l RFPOWER", Driver::Follows, "RPRT 0\n0.333333\n", 1},
           WaitCase{"R + r", Driver::Follows, "RPRT 0\n+\n", 1},
           WaitCase{"F 14074000 f", Driver::Refuses, "RPRT -9\n438125000\n", 800},
           WaitCase{";F 14074000", Driver::Refuses, "set_freq: 14074000;RPRT -9\n", 800},
           WaitCase{"M RTTY 0", Driver::Refuses, "RPRT -9\n", 800},
           WaitCase{"L RFPOWER 0.5", Driver::Refuses, "RPRT -9\n", 800},
           WaitCase{"R +", Driver::Refuses, "RPRT -9\n", 800},
           WaitCase{"O 600000 o", Driver::Refuses, "RPRT -9\n7600000\n", 800},
           // Asking for what the radio shows needs no driver that listens.
           WaitCase{"F 438125000", Driver::Refuses, "RPRT 0\n", 0},
           WaitCase{"M PKTFM 0", Driver::Refuses, "RPRT 0\n", 0},
           WaitCase{"R -", Driver::Refuses, "RPRT 0\n", 0},
           WaitCase{"O 7600000", Driver::Refuses, "RPRT 0\n", 0},
           WaitCase{"L RFPOWER 1", Driver::Refuses, "RPRT 0\n", 0},
           // An offset while simplex asks nothing of the radio.
           WaitCase{"O 600000", Driver::Refuses, "RPRT 0\n", 0, none},
       }) {
    SCOPED_TRACE(c.line);
    reset();
    if (c.state != nullptr) c.state(block);
    driverDoes = c.driverDoes;
    Session session;
    std::string answers;
    const std::int64_t start = nowMs;
    feedSession(session, std::string(c.line) + "\n", rig, nowMs, answers);
    // Nothing is answered while the set waits, not even the later commands on its line, so answers
    // keep their order.
    while (session.pending) {
      EXPECT_EQ(answers, "") << "answered before the set, at " << nowMs - start << " ms";
      look(session);
      serveSession(session, rig, nowMs, answers);
    }
    // The difference is how long the set kept the client waiting: zero when the radio already
    // showed the request.
    EXPECT_EQ(nowMs - start, c.waitedMs);
    EXPECT_EQ(answers, c.answers);
  }
}

TEST_F(ProtocolTest, OthersAreServedWhileASetWaits) {
  driverDoes = Driver::Refuses;
  Session waiting;
  Session other;
  std::string waitingAnswers;
  std::string otherAnswers;
  // The driver refuses the waiting client's set, yet the other client's read is answered at once
  // from the same rig.
  feedSession(waiting, "F 145500000\nf\n", rig, nowMs, waitingAnswers);
  feedSession(other, "f\n", rig, nowMs, otherAnswers);
  EXPECT_EQ(otherAnswers, "438125000\n");
  EXPECT_EQ(waitingAnswers, "");
  // The radio gets there, however late, and the waiting client reads on.
  nowMs += 300;
  block.frequency = 145500000;
  serveSession(waiting, rig, nowMs, waitingAnswers);
  EXPECT_EQ(waitingAnswers, "RPRT 0\n145500000\n");
  EXPECT_FALSE(waiting.pending);
}

// A driver that goes away, or a block withdrawn or cut short under a command,
// is answered as no driver at all.
TEST_F(ProtocolTest, ARadioLostDuringACommandAnswersAsNoDriver) {
  for (const std::string_view line : {"F 145500000\n"sv, "+M FM 0\n"sv}) {
    // Two ways to lose the block under a pending set: a different version, or all zeros. The unary
    // + turns each captureless lambda into a function pointer, so both have one type in the list.
    for (const RadioState lose : {+[](ControlBlock& b) { b.version = 5; },
                                  +[](ControlBlock& b) { std::memset(&b, 0, sizeof b); }}) {
      reset();
      Session session;
      std::string answers;
      feedSession(session, line, rig, nowMs, answers);
      ASSERT_TRUE(session.pending);
      lose(block);
      ++nowMs;
      serveSession(session, rig, nowMs, answers);
      EXPECT_TRUE(answers.ends_with("RPRT -20\n")) << line << ": " << answers;
    }
    reset();
    Session session;
    std::string answers;
    feedSession(session, line, rig, nowMs, answers);
    // With the driver gone instead, the pending set must end the same way; driver is set back for
    // the next line.
    driver = false;
    serveSession(session, rig, ++nowMs, answers);
    EXPECT_TRUE(answers.ends_with("RPRT -20\n")) << line << ": " << answers;
    driver = true;
  }
  // A view that a shrinking object left reads as zeros: no version.
  for (const Case& c :
       {Case{"f", "RPRT -20\n"}, Case{"+t", "get_ptt:\nRPRT -20\n"}, Case{"o", "RPRT -20\n"},
        // Written into what is no longer the driver's.
        Case{"F 145500000", "RPRT -20\n", Request::Frequency, 145500000},
        Case{"\\get_powerstat", "0\n"}}) {
    // With the block zeroed before the command, reads fail with -20, a set still writes its
    // request into the block but answers -20, and \get_powerstat reads 0.
    expectCase(c, [](ControlBlock& b) { std::memset(&b, 0, sizeof b); });
  }
}

TEST_F(ProtocolTest, AnswersStopAtTheRoomGivenAndGoOnLater) {
  Session session;
  std::string answers;
  // The last argument is the room for answers in this call. "438125000\n" is exactly 10 bytes, so
  // v waits; the next call with 20 stops inside the "fv" line, so one line's answers can span
  // calls. q answers and closes, and the f after it is never read.
  EXPECT_EQ(feedSession(session, "f\nv\nfv\nq\nf\n", rig, nowMs, answers, 10), SessionEnd::Open);
  EXPECT_EQ(answers, "438125000\n");
  EXPECT_EQ(serveSession(session, rig, nowMs, answers, 20), SessionEnd::Open);
  EXPECT_EQ(answers, "438125000\nVFOA\n438125000\n");
  EXPECT_EQ(serveSession(session, rig, nowMs, answers), SessionEnd::Close);
  EXPECT_EQ(answers, "438125000\nVFOA\n438125000\nVFOA\nRPRT 0\n");
}

// A client that stops sending has its last command answered, line end or not.
TEST_F(ProtocolTest, TheLastCommandNeedsNoLineEndOnceTheClientStopsSending) {
  for (const auto& [bytes, answers] : {
           std::pair{"f"sv, "438125000\n"sv},
           std::pair{"f\nv"sv, "438125000\nVFOA\n"sv},
           std::pair{"F 145500000"sv, "RPRT 0\n"sv},
           std::pair{"f\n"sv, "438125000\n"sv},
           std::pair{" "sv, ""sv},
           std::pair{""sv, ""sv},
       }) {
    reset();
    Session session;
    std::string got;
    feedAndSettle(session, bytes, got);
    // Marking the session ended acts as the client closing its side; the empty feed must then
    // answer an unended last command and leave session.input empty.
    session.ended = true;
    feedAndSettle(session, "", got);
    EXPECT_EQ(got, answers) << bytes;
    EXPECT_EQ(session.input, "") << bytes;
  }
}

TEST_F(ProtocolTest, ANulBeforeACommandIsPassedOver) {
  for (const Case& c : {
           // The sv suffix keeps the NUL bytes in the view's length, where a plain literal would
           // stop at the first one; a NUL between commands is passed over too.
           Case{"\0f"sv, "438125000\n"},
           Case{"\0\0+f"sv, "get_freq:\nFrequency: 438125000\nRPRT 0\n"},
           Case{"f\0v"sv, "438125000\nVFOA\n"},
           Case{"\0"sv, ""},
       }) {
    expectCase(c);
  }
}

// Every command rigctld knows is answered in its words, arguments taken,
// though this radio lacks it.
TEST_F(ProtocolTest, CommandsTheRadioLacksAreAnsweredInTheirOwnWords) {
  for (const Case& c : {
           // Commands the radio lacks still echo their long name and arguments, then RPRT -11; the
           // byte 0x88 is answered as \get_powerstat.
           Case{"+i", "get_split_freq:\nRPRT -11\n"},
           Case{"+I 145000000", "set_split_freq: 145000000\nRPRT -11\n"},
           Case{"+x", "get_split_mode:\nRPRT -11\n"},
           Case{"+X FM 0", "set_split_mode: FM 0\nRPRT -11\n"},
           Case{"+j", "get_rit:\nRPRT -11\n"},
           Case{"+J 0", "set_rit: 0\nRPRT -11\n"},
           Case{"+z", "get_xit:\nRPRT -11\n"},
           Case{"+n", "get_ts:\nRPRT -11\n"},
           Case{";u MUTE", "get_func: MUTE;RPRT -11\n"},
           Case{"+\\set_clock 2026-12-13T10:00:00", "set_clock: 2026-12-13T10:00:00\nRPRT -11\n"},
           Case{"+b CQ CQ DE TEST", "send_morse: CQ CQ DE TEST\nRPRT -11\n"},
           Case{"+\x88", "get_powerstat:\nPower Status: 1\nRPRT 0\n"},
           // Their arguments are theirs, not commands of their own.
           Case{"I 145000000 f", "RPRT -11\n438125000\n"},
           Case{"X FM 0 v", "RPRT -11\nVFOA\n"},
           Case{"2 0.5 145000000 FM f", "RPRT -11\n438125000\n"},
           Case{"b CQ f", "RPRT -11\n"},
       }) {
    // "I 145000000 f" shows the argument is taken before f runs, while "b CQ f" gets one answer
    // because send_morse takes the rest of the line.
    expectCase(c);
  }
}

TEST_F(ProtocolTest, TakesOnlyPlainDecimalsInRangeRoundedToTheNearestWhole) {
  for (const Case& c : {
           // Halves round up: .5 gives 145123457 and ".5" alone gives 1; 4294967294.5 rounds to
           // the largest uint32 while 4294967295.5 would round past it and is refused. Any sign
           // but a single +, exponents, hex, inf, nan, commas and units are refused, and so is -0.
           Case{"F 145123456.5", "RPRT 0\n", Request::Frequency, 145123457},
           Case{"F 145123456.49", "RPRT 0\n", Request::Frequency, 145123456},
           Case{"F 145123456.", "RPRT 0\n", Request::Frequency, 145123456},
           Case{"F .5", "RPRT 0\n", Request::Frequency, 1},
           Case{"F +145500000", "RPRT 0\n", Request::Frequency, 145500000},
           Case{"F 0000000000000000000000145500000", "RPRT 0\n", Request::Frequency, 145500000},
           Case{"F 0", "RPRT 0\n", Request::Frequency, 0},
           Case{"F 4294967295", "RPRT 0\n", Request::Frequency, 4294967295},
           Case{"F 4294967294.5", "RPRT 0\n", Request::Frequency, 4294967295},
           Case{"F 4294967295.4999", "RPRT 0\n", Request::Frequency, 4294967295},
           Case{"F 4294967295.5", "RPRT -1\n"},
           Case{"F 4294967296", "RPRT -1\n"},
           Case{"F 99999999999999999999999", "RPRT -1\n"},
           Case{"F -145500000", "RPRT -1\n"},
           Case{"F -0", "RPRT -1\n"},
           Case{"F 1.455e8", "RPRT -1\n"},
           Case{"F 145500000E0", "RPRT -1\n"},
           Case{"F 0x8AC3C8A0", "RPRT -1\n"},
           Case{"F inf", "RPRT -1\n"},
           Case{"F nan", "RPRT -1\n"},
           Case{"F .", "RPRT -1\n"},
           Case{"F +", "RPRT -1\n"},
           Case{"F ++1", "RPRT -1\n"},
           Case{"F 145.500.000", "RPRT -1\n"},
           Case{"F 145,5", "RPRT -1\n"},
           Case{"F 145500000Hz", "RPRT -1\n"},
           Case{"F", "RPRT -1\n"},
           Case{"F   ", "RPRT -1\n"},
           Case{"O 2147483647", "RPRT 0\n", Request::Shift, -2147483647},
           Case{"O 600000.5", "RPRT 0\n", Request::Shift, -600001},
           Case{"O 2147483647.5", "RPRT -1\n"},
           Case{"O 2147483648", "RPRT -1\n"},
           Case{"O -600000", "RPRT -1\n"},
           Case{"O 6e5", "RPRT -1\n"},
           Case{"O 0x10", "RPRT -1\n"},
           Case{"O inf", "RPRT -1\n"},
           Case{"O nan", "RPRT -1\n"},
           Case{"O", "RPRT -1\n"},
           Case{"L RFPOWER 0", "RPRT 0\n", Request::Power, PowerLow},
           Case{"L RFPOWER 0.333333", "RPRT 0\n", Request::Power, PowerLow},
           Case{"L RFPOWER 0.4999", "RPRT 0\n", Request::Power, PowerLow},
           Case{"L RFPOWER .5", "RPRT 0\n", Request::Power, PowerMed},
           Case{"L RFPOWER 0.666667", "RPRT 0\n", Request::Power, PowerMed},
           Case{"L RFPOWER 0.8333", "RPRT 0\n", Request::Power, PowerMed},
           Case{"L RFPOWER 0.8334", "RPRT 0\n", Request::Power, PowerHigh},
           Case{"L RFPOWER 1", "RPRT 0\n", Request::Power, PowerHigh},
           Case{"L RFPOWER 1.000000", "RPRT 0\n", Request::Power, PowerHigh},
           Case{"L RFPOWER 1.0001", "RPRT -1\n"},
           Case{"L RFPOWER -0.5", "RPRT -1\n"},
           Case{"L RFPOWER 5e-1", "RPRT -1\n"},
           Case{"L RFPOWER 0x1", "RPRT -1\n"},
           Case{"L RFPOWER inf", "RPRT -1\n"},
           Case{"L RFPOWER nan", "RPRT -1\n"},
           Case{"L RFPOWER high", "RPRT -1\n"},
           Case{"L RFPOWER", "RPRT -1\n"},
           Case{"L", "RPRT -1\n"},
       }) {
    // RFPOWER goes to the nearest third, ties upward: 0.4999 is Low, 0.5 Med, 0.8333 Med and
    // 0.8334 High, the midpoint between 2/3 and 1 lying between the last two; above 1 is refused.
    // Offsets take the reset radio's minus direction, so 600000.5 asks -600001.
    expectCase(c);
  }
}

TEST_F(ProtocolTest, WithoutADriverOnlyTheRadiosCommandsFail) {
  // Commands that read or set the radio fail with -20, while bad arguments keep their own codes,
  // since they are checked before the radio is sought; \get_powerstat reports 0 rather than
  // failing.
  driver = false;
  for (const Case& c : {
           Case{"f", "RPRT -20\n"},
           Case{"F 145500000", "RPRT -20\n"},
           Case{"m", "RPRT -20\n"},
           Case{"M FM 0", "RPRT -20\n"},
           Case{"t", "RPRT -20\n"},
           Case{"\x8b", "RPRT -20\n"},
           Case{"\\get_dcd", "RPRT -20\n"},
           Case{"r", "RPRT -20\n"},
           Case{"R +", "RPRT -20\n"},
           Case{"o", "RPRT -20\n"},
           Case{"O 600000", "RPRT -20\n"},
           Case{"l STRENGTH", "RPRT -20\n"},
           Case{"l RAWSTR", "RPRT -20\n"},
           Case{"l RFPOWER", "RPRT -20\n"},
           Case{"L RFPOWER 0.5", "RPRT -20\n"},
           Case{"+f", "get_freq:\nRPRT -20\n"},
           Case{"+F 145500000", "set_freq: 145500000\nRPRT -20\n"},
           // A wrong command stays wrong with or without the radio.
           Case{"F abc", "RPRT -1\n"},
           Case{"M AM 0", "RPRT -1\n"},
           Case{"l AF", "RPRT -11\n"},
           Case{"T 1", "RPRT -11\n"},
           Case{"\\get_powerstat", "0\n"},
           Case{"+\\get_powerstat", "get_powerstat:\nPower Status: 0\nRPRT 0\n"},
           Case{"v", "VFOA\n"},
           Case{"V VFOA", "RPRT 0\n"},
           Case{"s", "0\nVFOA\n"},
           Case{"S 0 VFOA", "RPRT 0\n"},
           Case{"\\chk_vfo", "0\n"},
           Case{"\\get_lock_mode", "0\nRPRT 0\n"},
       }) {
    expectCase(c);
  }
}

TEST_F(ProtocolTest, WithoutADriverCommandsThatNeedNoneAreAnsweredAsWithOne) {
  for (const std::string_view line : {"v\n"sv, "s\n"sv, "_\n"sv, "\\chk_vfo\n"sv,
                                      "\\dump_state\n"sv, "+\\dump_state\n"sv, "q\n"sv}) {
    reset();
    driver = true;
    // q closes the client in both runs, so its expected end differs from the other lines.
    const SessionEnd end = line == "q\n" ? SessionEnd::Close : SessionEnd::Open;
    const std::string withDriver = answersTo(line, end);
    driver = false;
    EXPECT_EQ(answersTo(line, end), withDriver) << line;
  }
}

// Attaching costs a look at the driver's name, so each command that needs the
// radio looks once and no other command looks at all. (A set that waits for
// the radio looks again at each look of the loop; these ask for what the
// radio shows.)
TEST_F(ProtocolTest, AsksForTheRadioOncePerCommandThatNeedsIt) {
  struct Asking {
    std::string_view line;
    int asks;
  };
  // asks counts looks at the driver's name. Each case runs with and without a driver, so a missing
  // driver costs the same single look. "fmv" looks twice, once for f and once for m; a command
  // whose arguments fail, or one the radio lacks, never looks.
  for (const bool present : {true, false}) {
    for (const Asking& a : {
             Asking{"f", 1},
             Asking{"F 438125000", 1},
             Asking{"m", 1},
             Asking{"M PKTFM 0", 1},
             Asking{"t", 1},
             Asking{"\x8b", 1},
             Asking{"r", 1},
             Asking{"R -", 1},
             Asking{"o", 1},
             Asking{"O 7600000", 1},
             Asking{"l STRENGTH", 1},
             Asking{"L RFPOWER 1", 1},
             Asking{"\\get_powerstat", 1},
             Asking{"fmv", 2},
             Asking{"v", 0},
             Asking{"V VFOA", 0},
             Asking{"T 1", 0},
             Asking{"s", 0},
             Asking{"S 0 VFOA", 0},
             Asking{"_", 0},
             Asking{"\\chk_vfo", 0},
             Asking{"\\dump_state", 0},
             Asking{"\\get_lock_mode", 0},
             Asking{"x", 0},
             Asking{"F abc", 0},
             Asking{"l AF", 0},
         }) {
      reset();
      driver = present;
      answersTo(std::string(a.line) + "\n");
      EXPECT_EQ(asks, a.asks) << a.line << (present ? "" : " without a driver");
    }
  }
}

TEST_F(ProtocolTest, AnUnknownCommandIsRefusedAtOnceWithTheRestOfItsLine) {
  for (const Case& c : {
           // An unknown command discards the rest of its line, so "k f" gets one answer, yet the
           // next line is read normally. Long names are not split, so \get_freqm is unknown; a
           // second prefix makes "++f" unknown; a NUL inside a long name does not end it.
           Case{"k", "RPRT -11\n"},
           Case{"k f", "RPRT -11\n"},
           Case{"k F 145500000", "RPRT -11\n"},
           Case{"f k F 145500000", "438125000\nRPRT -11\n"},
           Case{"\\get_bogus f", "RPRT -11\n"},
           Case{"\\get_freqm", "RPRT -11\n"},
           Case{"\\", "RPRT -11\n"},
           Case{"\\ f", "RPRT -11\n"},
           Case{"+k", "RPRT -11\n"},
           Case{"++f", "RPRT -11\n"},
           Case{"\x8c", "RPRT -11\n"},
           Case{"\\get_bogus\0f"sv, "RPRT -11\n"},
       }) {
    expectCase(c);
  }
  EXPECT_EQ(answersTo("k f\nf\n"), "RPRT -11\n438125000\n");
}

TEST_F(ProtocolTest, CommandsShareALineAndAreAnsweredInOrder) {
  for (const Case& c : {
           // Short names need no spaces between them, and a backslash starts a long name right
           // after a short one, as in "s\chk_vfo". A set waits before the read after it, so "F
           // 145500000 f" reads the new frequency.
           Case{"fmv", "438125000\nPKTFM\n12500\nVFOA\n"},
           Case{"f m v", "438125000\nPKTFM\n12500\nVFOA\n"},
           Case{"  \tf", "438125000\n"},
           Case{"F 145500000 f", "RPRT 0\n145500000\n", Request::Frequency, 145500000},
           Case{"M FM 0 t", "RPRT 0\n1\n", Request::Mode, ModeFm},
           Case{"\\get_powerstat f", "1\n438125000\n"},
           Case{"s\\chk_vfo", "0\nVFOA\n0\n"},
           // A missing argument ends the line: nothing is left to read.
           Case{"f F", "438125000\nRPRT -1\n"},
           Case{"", ""},
           Case{" \t ", ""},
       }) {
    expectCase(c);
  }
}

TEST_F(ProtocolTest, LinesEndInLfCrLfOrALoneCr) {
  const std::string_view answers = "438125000\nVFOA\n0\nVFOA\n";
  // Whatever mix of ends is used, empty lines between commands are answered with nothing.
  for (const std::string_view bytes : {"f\nv\ns\n"sv, "f\r\nv\r\ns\r\n"sv, "f\rv\rs\r"sv,
                                       "\r\n\r\nf\n\n\nv\r\r\rs\r\n"sv, "f\r\n\rv\n\rs\n"sv}) {
    EXPECT_EQ(answersTo(bytes), answers) << testing::PrintToString(bytes);
  }
}

TEST_F(ProtocolTest, ALineIsAnsweredOnlyOnceItEnds) {
  // Until its end arrives a complete command still waits, so an unended "m" after the last newline
  // is not answered.
  EXPECT_EQ(answersTo("f"), "");
  EXPECT_EQ(answersTo("f\nm"), "438125000\n");
  // A line split over reads, with an empty read and a lone CR as its end, runs once with the whole
  // number.
  EXPECT_EQ(answersInPieces({"F 1455", "00000", "", "\r"}), "RPRT 0\n");
  EXPECT_EQ(block.setFrequency, 145500000u);
  reset();
  EXPECT_EQ(answersInPieces({"f\r", "\n", "m\r", "\nv", "\n"}), "438125000\nPKTFM\n12500\nVFOA\n");
}

// However a client's bytes are cut into reads, the answers are the same, and
// each command finds the radio as the sets before it left it.
TEST_F(ProtocolTest, AnyCutOfTheBytesGivesTheSameAnswers) {
  // The bytes end with an unended "O 5", so it never runs and setShift keeps kMarker, the value
  // reset leaves in the request fields. "+f" reads 145500000 because the set before it was carried
  // out.
  const std::string_view bytes =
      "f\r\nF 145500000\rM FM 0\n\n  +f\nfmv\n;l RFPOWER\n\x8b\n\\get_powerstat\r\nk f\nO 5";
  const std::string answers = answersTo(bytes);
  EXPECT_EQ(answers,
            "438125000\nRPRT 0\nRPRT 0\nget_freq:\nFrequency: 145500000\nRPRT 0\n"
            "145500000\nFM\n12500\nVFOA\nget_level: RFPOWER;1.000000;RPRT 0\n1\n1\n"
            "RPRT -11\n");
  // Every cut, from an empty first piece to an empty second one, including cuts inside "\r\n" and
  // inside the set, must give the same answers and the same requests.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    reset();
    EXPECT_EQ(answersInPieces({bytes.substr(0, cut), bytes.substr(cut)}), answers)
        << "cut at " << cut;
    EXPECT_EQ(block.setFrequency, 145500000u);
    EXPECT_EQ(block.setMode, ModeFm);
    EXPECT_EQ(static_cast<std::uint32_t>(block.setShift), kMarker);
  }
  std::vector<std::string_view> bytewise;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytewise.push_back(bytes.substr(i, 1));
  reset();
  EXPECT_EQ(answersInPieces(bytewise), answers);
}

TEST_F(ProtocolTest, ALineOfAtMost1024BytesIsAnsweredALongerOneEndsTheClient) {
  // "F", kMaxLineBytes-10 spaces and nine digits make exactly kMaxLineBytes, which the assert pins
  // at 1024; one more space makes tooLong 1025 bytes. The line end does not count, as "\r\n" after
  // fits shows.
  const std::string fits = "F" + std::string(kMaxLineBytes - 10, ' ') + "145500000";
  ASSERT_EQ(fits.size(), 1024u);
  const std::string tooLong = "F" + std::string(kMaxLineBytes - 9, ' ') + "145500000";

  EXPECT_EQ(answersTo(fits + "\r\n"), "RPRT 0\n");
  EXPECT_EQ(block.setFrequency, 145500000u);

  reset();
  // The too-long line gets RPRT -1 and closes the client: its set is not written and the last f is
  // not answered.
  EXPECT_EQ(answersTo("f\n" + tooLong + "\nf\n", SessionEnd::Close), "438125000\nRPRT -1\n");
  EXPECT_TRUE(lineTooLong);
  EXPECT_EQ(block.setFrequency, kMarker);
  // Refused as soon as it is too long, without waiting for its end.
  EXPECT_EQ(answersTo("f\n" + tooLong, SessionEnd::Close), "438125000\nRPRT -1\n");
  EXPECT_EQ(block.setFrequency, kMarker);
}

TEST_F(ProtocolTest, ALineThatGrowsTooLongOverSeveralReadsEndsTheClient) {
  // "F", 1022 spaces and "1" fill the limit exactly; the pieces cut it at 300 and 800 bytes.
  const std::string fits = "F" + std::string(kMaxLineBytes - 2, ' ') + "1";
  const std::string tooLong = fits + " ";
  const std::string_view first = std::string_view(fits).substr(0, 300);
  const std::string_view second = std::string_view(fits).substr(300, 500);
  const std::string_view rest = std::string_view(fits).substr(800);
  const std::string start = "f\n" + std::string(first);

  EXPECT_EQ(answersInPieces({start, second, rest, "\n"}), "438125000\nRPRT 0\n");
  EXPECT_EQ(block.setFrequency, 1u);
  reset();
  EXPECT_EQ(
      answersInPieces({start, second, std::string_view(tooLong).substr(800)}, SessionEnd::Close),
      "438125000\nRPRT -1\n");
  // One byte past the limit, a space or the f that the line runs into, is enough to close the
  // client before any line end arrives.
  EXPECT_EQ(answersInPieces({start, second, rest, " "}, SessionEnd::Close), "438125000\nRPRT -1\n");
  EXPECT_EQ(answersInPieces({start, second, rest, "f\n"}, SessionEnd::Close),
            "438125000\nRPRT -1\n");
  EXPECT_EQ(block.setFrequency, kMarker);

  std::vector<std::string_view> bytewise;
  for (std::size_t i = 0; i < tooLong.size(); ++i) {
    bytewise.push_back(std::string_view(tooLong).substr(i, 1));
  }
  // Fed byte by byte, the 1025th byte closes the client; a line end in its place gives an accepted
  // line that sets 1.
  EXPECT_EQ(answersInPieces(bytewise, SessionEnd::Close), "RPRT -1\n");
  bytewise.back() = "\n";
  EXPECT_EQ(answersInPieces(bytewise), "RPRT 0\n");
}

TEST_F(ProtocolTest, QuitAnswersThenEndsTheClient) {
  for (const auto& [bytes, answers] : {
           // q, Q, \quit and their prefixed forms answer RPRT 0 with no extended header and close;
           // commands after q, on its line or the next, never run, so setFrequency keeps kMarker.
           std::pair{"q\n"sv, "RPRT 0\n"sv},
           std::pair{"Q\n"sv, "RPRT 0\n"sv},
           std::pair{"\\quit\n"sv, "RPRT 0\n"sv},
           std::pair{"+q\n"sv, "RPRT 0\n"sv},
           std::pair{";\\quit\n"sv, "RPRT 0\n"sv},
           std::pair{"f\nq\nF 145500000\n"sv, "438125000\nRPRT 0\n"sv},
           std::pair{"fq F 145500000\n"sv, "438125000\nRPRT 0\n"sv},
           std::pair{"q\r"sv, "RPRT 0\n"sv},
       }) {
    reset();
    EXPECT_EQ(answersTo(bytes, SessionEnd::Close), answers) << bytes;
    EXPECT_FALSE(lineTooLong) << bytes;
    EXPECT_EQ(block.setFrequency, kMarker) << bytes;
  }
  // Without a line end q is not run, and as F's argument it is a bad number, not a quit.
  EXPECT_EQ(answersTo("q"), "");
  EXPECT_EQ(answersTo("F q\n"), "RPRT -1\n");
}

// The client's first exchange: rigctl -m 2 reads the radio's ranges, levels
// and calls from these lines, item by item, and refuses the radio on any slip.
TEST_F(ProtocolTest, DumpStateDescribesTheRadioAsTheClientReadsIt) {
  const std::string answers = answersTo("\\dump_state\n");
  std::vector<std::string> lines;
  // Splits the answer into lines, failing if the last one lacks its newline.
  for (std::size_t start = 0, end; start < answers.size(); start = end + 1) {
    end = answers.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last line has no end";
    lines.push_back(answers.substr(start, end - start));
  }
  std::size_t at = 0;
  const auto next = [&] { return at < lines.size() ? lines[at++] : std::string("<none>"); };
  EXPECT_EQ(next(), "1") << "protocol";
  EXPECT_EQ(next(), "2") << "model";
  EXPECT_EQ(next(), "0") << "region";
  const std::vector<std::string> ranges = {
      "144000000.000000 148000000.000000 0x1030 -1 -1 0x1 0x0",
      "430000000.000000 440000000.000000 0x1030 -1 -1 0x1 0x0",
      "0 0 0 0 0 0 0",
      // Transmit from low power to high, in mW.
      "144000000.000000 148000000.000000 0x1030 5000 15000 0x1 0x0",
      "430000000.000000 440000000.000000 0x1030 5000 15000 0x1 0x0",
      "0 0 0 0 0 0 0",
  };
  for (const std::string& range : ranges) EXPECT_EQ(next(), range);
  // Tuning steps and filters are lists of any length, each item starting with the same mode mask
  // and the list ended by "0 0".
  for (const char* list : {"tuning steps", "filters"}) {
    std::string item;
    while ((item = next()) != "0 0" && item != "<none>") {
      EXPECT_EQ(item.rfind("0x1030 ", 0), 0u) << list << ": " << item;
    }
  }
  for (const char* item : {"max RIT", "max XIT", "max IF shift", "announces"}) {
    EXPECT_EQ(next(), "0") << item;
  }
  EXPECT_EQ(next(), "") << "preamps";
  EXPECT_EQ(next(), "") << "attenuators";
  for (const char* mask : {"0x0", "0x0", "0x44001000", "0x1000", "0x0", "0x0"}) {
    EXPECT_EQ(next(), mask);
  }
  std::vector<std::string> settings;
  // Settings are key=value lines up to "done", which must be the very last line.
  for (std::string item; (item = next()) != "done" && item != "<none>";) {
    EXPECT_NE(item.find('='), std::string::npos) << item;
    settings.push_back(item);
  }
  EXPECT_EQ(at, lines.size()) << "\"done\" ends the answer";
  // The client waits for an answer as long as a set may wait, and more.
  for (const char* setting : {"has_set_vfo=0", "has_get_vfo=1", "has_set_freq=1", "has_get_freq=1",
                              "has_power2mW=0", "has_mW2power=0", "timeout=1000"}) {
    EXPECT_NE(std::find(settings.begin(), settings.end(), setting), settings.end()) << setting;
  }

  EXPECT_EQ(answersTo("+\\dump_state\n"), "dump_state:\n" + answers + "RPRT 0\n");

  // The default gives timeout=1000 and 3000 gives 3200, so the timeout told is the set's deadline
  // plus 200 ms, which also fits the 800 ms waits above.
  rig.setTimeoutMs = 3000;
  EXPECT_NE(answersTo("\\dump_state\n").find("\ntimeout=3200\n"), std::string::npos);
}

TEST_F(ProtocolTest, InfoNamesTheRadioOnOneLine) {
  const std::string info = answersTo("_\n");
  // The answer must start with the radio's name and be one line, which the extended form wraps
  // after "Info: ".
  EXPECT_EQ(info.rfind("TQ615 ", 0), 0u) << info;
  EXPECT_EQ(info.find('\n'), info.size() - 1) << info;
  EXPECT_EQ(answersTo("+_\n"), "get_info:\nInfo: " + info + "RPRT 0\n");
}

TEST_F(ProtocolTest, TheTraceHearsEachCommandWithItsAnswers) {
  std::vector<std::pair<std::string, std::string>> heard;
  // The trace gets each command's text with its answers once those are complete.
  const CommandTrace trace = [&](std::string_view command, std::string_view answers) {
    heard.emplace_back(command, answers);
  };
  Session session;
  std::string answers;
  // SIZE_MAX leaves room for every answer. "F 1455" is completed by the next read, and "+v" behind
  // the set waits until look() lets the set finish.
  EXPECT_EQ(feedSession(session, "f\r\n\r\nF 1455", rig, nowMs, answers, SIZE_MAX, &trace),
            SessionEnd::Open);
  EXPECT_EQ(feedSession(session, "00000 +v\n", rig, nowMs, answers, SIZE_MAX, &trace),
            SessionEnd::Open);
  // A set is heard once it is answered, with the answer it waited for.
  look(session);
  // The line of two spaces is not heard, and 1100 spaces pass the line limit: the client gets RPRT
  // -1 and closes, with nothing heard for that line.
  EXPECT_EQ(feedSession(session, "k f\n  \n" + std::string(1100, ' '), rig, nowMs, answers,
                        SIZE_MAX, &trace),
            SessionEnd::Close);
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{
                       {"f", "438125000\n"},
                       {"F 145500000", "RPRT 0\n"},
                       {"+v", "get_vfo:\nVFO: VFOA\nRPRT 0\n"},
                       {"k f", "RPRT -11\n"}}));
  EXPECT_EQ(answers, "438125000\nRPRT 0\nget_vfo:\nVFO: VFOA\nRPRT 0\nRPRT -11\nRPRT -1\n");
}

}  // namespace
