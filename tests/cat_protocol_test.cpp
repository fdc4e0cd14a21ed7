#include "cat/cat_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/driven_radio.h"

namespace {

using namespace std::literals;

// Bytes from the client, with the answers they must get and the request they
// must write.
struct Case {
  std::string_view bytes;
  std::string_view answers;
  Request request = Request::None;
  std::int64_t value = 0;
};

// The example radio's status: 438.125 MHz, transmitting, AFSK, minus shift.
constexpr std::string_view kExampleStatus = "IF00438125000     +000000000190000012;";

class CatProtocolTest : public DrivenRadio {
 protected:
  // Feeds `bytes`, then lets time pass and the driver look until no set waits.
  void feedAndSettle(CatSession& session, std::string_view bytes, std::string& answers) {
    feedCat(session, bytes, rig, nowMs, answers);
    while (session.pending) {
      look(session);
      serveCat(session, rig, nowMs, answers);
    }
  }

  std::string answersTo(std::string_view bytes) { return answersInPieces({bytes}); }

  std::string answersInPieces(const std::vector<std::string_view>& pieces) {
    CatSession session;
    std::string answers;
    for (const std::string_view piece : pieces) feedAndSettle(session, piece, answers);
    return answers;
  }

  // Runs a case from the radio as reset, changed by `state` if given: its
  // answers, and no byte changed but those of its request and, where the
  // driver carried it out, of the radio's state that shows it.
  void expectCase(const Case& c, RadioState state = nullptr) {
    reset();
    if (state != nullptr) state(block);
    SCOPED_TRACE(testing::Message() << "bytes " << testing::PrintToString(c.bytes));
    const WatchedBytes before = watched();
    EXPECT_EQ(answersTo(c.bytes), c.answers);
    expectOnly(before, c.request, c.value);
  }
};

TEST_F(CatProtocolTest, AnswersEachCommandAsTheTs2000Does) {
  const std::string opening = "ID019;AI0;PS1;FA00438125000;FB00438125000;SA0000000        ;" +
                              std::string(kExampleStatus) + "MD9;";
  for (const Case& c : {
           Case{"ID;", "ID019;"},
           Case{"PS;", "PS1;"},
           Case{"AI;", "AI0;"},
           Case{"IF;", kExampleStatus},
           Case{"FA;", "FA00438125000;"},
           Case{"FB;", "FB00438125000;"},
           Case{"FR;", "FR0;"},
           Case{"FT;", "FT0;"},
           Case{"MD;", "MD9;"},
           Case{"OS;", "OS2;"},
           Case{"OF;", "OF007600000;"},
           Case{"PC;", "PC015;"},
           Case{"SM0;", "SM00016;"},
           Case{"BY;", "BY10;"},
           Case{"SA;", "SA0000000        ;"},
           // Sets have no answer.
           Case{"FA00145500000;", "", Request::Frequency, 145500000},
           Case{"FA04294967295;", "", Request::Frequency, 4294967295},
           Case{"MD4;", "", Request::Mode, ModeFm},
           Case{"MD6;", "", Request::Mode, ModeFsk},
           Case{"MD9;", "", Request::Mode, ModeAfsk},
           Case{"OS0;", "", Request::Shift, 0},
           Case{"OS1;", "", Request::Shift, 7600000},
           Case{"OS2;", "", Request::Shift, -7600000},
           Case{"OF000600000;", "", Request::Shift, -600000},
           Case{"PC005;", "", Request::Power, PowerLow},
           Case{"PC010;", "", Request::Power, PowerMed},
           Case{"PC015;", "", Request::Power, PowerHigh},
           Case{"AI0;", ""},
           Case{"AI1;AI;", "AI1;"},
           Case{"AI2;AI;", "AI2;"},
           Case{"FR0;", ""},
           Case{"FT0;", ""},
           Case{"PS1;", ""},
           Case{"SA0000000;", ""},
           // What Hamlib's TS-2000 backend sends as it opens the radio.
           Case{"ID;AI;AI0;PS;FA;FB;SA;IF;MD;", opening},
       }) {
    expectCase(c);
  }
}

// Every command the radio cannot do is refused, nothing written, the radio
// not even asked; so is a command with its parameters wrong.
TEST_F(CatProtocolTest, RefusesWhatTheRadioCannotDoAndWhatIsMalformed) {
  for (const Case& c : {
           // The radio cannot do these.
           Case{"TX;", "?;"},
           Case{"TX0;", "?;"},
           Case{"TX1;", "?;"},
           Case{"MD1;", "?;"},
           Case{"MD2;", "?;"},
           Case{"MD3;", "?;"},
           Case{"MD5;", "?;"},
           Case{"MD7;", "?;"},
           Case{"MD0;", "?;"},
           Case{"FB00145500000;", "?;"},
           Case{"FR1;", "?;"},
           Case{"FR2;", "?;"},
           Case{"FT1;", "?;"},
           Case{"OS3;", "?;"},
           Case{"SM1;", "?;"},
           Case{"PS0;", "?;"},
           Case{"AI3;", "?;"},
           Case{"SA1010110;", "?;"},
           Case{"SA0010000;", "?;"},
           Case{"FA99999999999;", "?;"},
           Case{"FA04294967296;", "?;"},
           // Commands the TS-2000 has and this radio lacks, and none at all.
           Case{"AG0;", "?;"},
           Case{"RT;", "?;"},
           Case{"SP1;", "?;"},
           Case{"XX;", "?;"},
           // Too few digits, too many, not digits, blanks between.
           Case{"FA;FA1;", "FA00438125000;?;"},
           Case{"FA0014550000;", "?;"},
           Case{"FA001455000000;", "?;"},
           Case{"FA0014550000x;", "?;"},
           Case{"FA+0145500000;", "?;"},
           Case{"FA 00145500000;", "?;"},
           Case{"MD44;", "?;"},
           Case{"MDx;", "?;"},
           Case{"OS12;", "?;"},
           Case{"OF00600000;", "?;"},
           Case{"OF0006000000;", "?;"},
           Case{"PC05;", "?;"},
           Case{"PC0005;", "?;"},
           Case{"SM;", "?;"},
           Case{"SM00;", "?;"},
           Case{"BY0;", "?;"},
           Case{"RX0;", "?;"},
           Case{"ID0;", "?;"},
           Case{"IF0;", "?;"},
           Case{"AI;0;", "AI0;?;"},
           Case{"AI01;", "?;"},
           Case{"PS2;", "?;"},
           Case{"FR00;", "?;"},
           Case{"SA000000;", "?;"},
           Case{"F;", "?;"},
           Case{";", "?;"},
           Case{";;ID;", "?;?;ID019;"},
           Case{"\xff\xfe;", "?;"},
           Case{"I\xc4;", "?;"},
       }) {
    expectCase(c);
  }
  for (const std::string_view bytes :
       {"TX;"sv, "MD2;"sv, "FB00145500000;"sv, "SM1;"sv, "XX;"sv, "FA1;"sv, "PC05;"sv}) {
    reset();
    answersTo(bytes);
    EXPECT_EQ(asks, 0) << bytes;
  }
}

TEST_F(CatProtocolTest, TakesLowerCaseLettersAsTheRadioDoes) {
  for (const Case& c : {
           Case{"id;", "ID019;"},
           Case{"Id;", "ID019;"},
           Case{"fa;", "FA00438125000;"},
           Case{"iF;", kExampleStatus},
           Case{"md4;", "", Request::Mode, ModeFm},
           Case{"fa00145500000;", "", Request::Frequency, 145500000},
           Case{"sm0;", "SM00016;"},
       }) {
    expectCase(c);
  }
}

// Bytes 00 to 1F are ignored wherever they come, as line ends after each
// command that some programs send.
TEST_F(CatProtocolTest, IgnoresControlBytes) {
  for (const Case& c : {
           Case{"ID;\r\n", "ID019;"},
           Case{"\r\nID;\r\nFA;\r\n", "ID019;FA00438125000;"},
           Case{"\0ID;"sv, "ID019;"},
           Case{"F\nA\r;", "FA00438125000;"},
           Case{"FA0014550\t0000;", "", Request::Frequency, 145500000},
           Case{"\x1f\x01\x1b"sv, ""},
       }) {
    expectCase(c);
  }
}

TEST_F(CatProtocolTest, ReadsFollowTheRadiosState) {
  struct Reading {
    RadioState state;
    Case c;
  };
  for (const Reading& r : {
           Reading{[](ControlBlock& b) { b.frequency = 0; }, {"FA;", "FA00000000000;"}},
           Reading{[](ControlBlock& b) { b.frequency = 4294967295u; }, {"FB;", "FB04294967295;"}},
           Reading{[](ControlBlock& b) { b.mode = ModeFm; }, {"MD;", "MD4;"}},
           Reading{[](ControlBlock& b) { b.mode = ModeFsk; }, {"MD;", "MD6;"}},
           Reading{[](ControlBlock& b) { b.mode = 0; }, {"MD;", "MD0;"}},
           Reading{[](ControlBlock& b) { b.mode = 7; }, {"MD;", "MD0;"}},
           Reading{[](ControlBlock& b) { b.shift = 0; }, {"OS;", "OS0;"}},
           Reading{[](ControlBlock& b) { b.shift = 600000; }, {"OS;", "OS1;"}},
           Reading{[](ControlBlock& b) { b.shift = 0; }, {"OF;", "OF000000000;"}},
           Reading{[](ControlBlock& b) { b.shift = 600000; }, {"OF;", "OF000600000;"}},
           // Too large for the field: the largest it holds.
           Reading{[](ControlBlock& b) { b.shift = INT32_MIN; }, {"OF;", "OF999999999;"}},
           Reading{[](ControlBlock& b) { b.shift = 999999999; }, {"OF;", "OF999999999;"}},
           Reading{[](ControlBlock& b) { b.power = PowerLow; }, {"PC;", "PC005;"}},
           Reading{[](ControlBlock& b) { b.power = PowerMed; }, {"PC;", "PC010;"}},
           Reading{[](ControlBlock& b) { b.power = 0; }, {"PC;", "PC000;"}},
           Reading{[](ControlBlock& b) { b.power = 4; }, {"PC;", "PC000;"}},
           // The meter: S9 at the middle of 0..30, 60 dB over it at the top.
           Reading{[](ControlBlock& b) { b.level = 0; }, {"SM0;", "SM00000;"}},
           Reading{[](ControlBlock& b) { b.level = 64; }, {"SM0;", "SM00008;"}},
           Reading{[](ControlBlock& b) { b.level = 121; }, {"SM0;", "SM00015;"}},
           Reading{[](ControlBlock& b) { b.level = 255; }, {"SM0;", "SM00030;"}},
           Reading{[](ControlBlock& b) { b.indicators = 0; }, {"BY;", "BY00;"}},
           Reading{[](ControlBlock& b) { b.indicators = IndicatorC; }, {"BY;", "BY10;"}},
           Reading{[](ControlBlock& b) { b.indicators = IndicatorS; }, {"BY;", "BY10;"}},
           Reading{[](ControlBlock& b) { b.indicators = IndicatorT | IndicatorR; },
                   {"BY;", "BY00;"}},
           // Receiving is taken while the radio receives.
           Reading{[](ControlBlock& b) { b.indicators = IndicatorS; }, {"RX;", ""}},
           Reading{[](ControlBlock& b) { b.indicators = IndicatorT; }, {"RX;", "?;"}},
       }) {
    expectCase(r.c, r.state);
  }
}

// IF is 38 bytes whatever the radio shows, each field in its place.
TEST_F(CatProtocolTest, TheStatusAnswerHoldsEachFieldInItsPlace) {
  struct Status {
    RadioState state;
    std::string_view answer;
  };
  for (const Status& s : {
           Status{[](ControlBlock&) {}, kExampleStatus},
           Status{[](ControlBlock& b) {
                    b.frequency = 0;
                    b.indicators = 0;
                    b.mode = 0;
                    b.shift = 0;
                  },
                  "IF00000000000     +000000000000000010;"},
           Status{[](ControlBlock& b) {
                    b.frequency = 4294967295u;
                    b.indicators = IndicatorS | IndicatorC;
                    b.mode = ModeFm;
                    b.shift = 600000;
                  },
                  "IF04294967295     +000000000040000011;"},
           Status{[](ControlBlock& b) {
                    b.mode = ModeFsk;
                    b.shift = INT32_MIN;
                  },
                  "IF00438125000     +000000000160000012;"},
       }) {
    reset();
    s.state(block);
    const std::string answer = answersTo("IF;");
    EXPECT_EQ(answer, s.answer);
    ASSERT_EQ(answer.size(), 38u) << "\"IF\", 35 characters of parameters and ';'";
    EXPECT_EQ(answer.substr(2, 11), answersTo("FA;").substr(2, 11)) << "P1 is FA's frequency";
    EXPECT_EQ(answer[29], answersTo("MD;")[2]) << "P9 is MD's mode";
    EXPECT_EQ(answer[36], answersTo("OS;")[2]) << "P15 is OS's shift";
  }
}

// What a client sets, it reads back.
TEST_F(CatProtocolTest, EveryModeIsReachableAndReadsBackAsSet) {
  for (const std::string_view code : {"4"sv, "6"sv, "9"sv}) {
    reset();
    const std::string set = "MD" + std::string(code) + ";";
    EXPECT_EQ(answersTo(set + "MD;"), "MD" + std::string(code) + ";");
    EXPECT_EQ(answersTo("IF;")[29], code[0]);
  }
  for (const std::int32_t mode : {ModeFm, ModeFsk, ModeAfsk}) {
    reset();
    block.mode = mode;
    const std::string read = answersTo("MD;");
    block.mode = 0;
    EXPECT_EQ(answersTo(read), "") << read;
    EXPECT_EQ(block.mode, mode) << read;
  }
}

// PC is in watts; a set takes the nearest step, as the bridge's RFPOWER does,
// and one beyond the radio's most takes the most, as Hamlib's probe of the
// range wants.
TEST_F(CatProtocolTest, PowerIsInWattsAndTakesTheNearestStep) {
  for (const Case& c : {
           Case{"PC000;", "", Request::Power, PowerLow},
           Case{"PC007;", "", Request::Power, PowerLow},
           Case{"PC008;", "", Request::Power, PowerMed},
           Case{"PC012;", "", Request::Power, PowerMed},
           Case{"PC013;", "", Request::Power, PowerHigh},
           Case{"PC050;", "", Request::Power, PowerHigh},
           Case{"PC100;", "", Request::Power, PowerHigh},
           Case{"PC101;", "", Request::Power, PowerHigh},
           Case{"PC255;", "", Request::Power, PowerHigh},
           Case{"PC999;", "", Request::Power, PowerHigh},
           Case{"PC005;PC;", "PC005;", Request::Power, PowerLow},
           Case{"PC010;PC;", "PC010;", Request::Power, PowerMed},
           Case{"PC100;PC;", "PC015;", Request::Power, PowerHigh},
       }) {
    expectCase(c);
  }
}

// The shift's direction and size are set apart, so each keeps the other; an
// offset given while the radio is simplex waits for the next direction.
TEST_F(CatProtocolTest, ShiftAndOffsetKeepWhatTheyDoNotSet) {
  const RadioState none = [](ControlBlock& b) { b.shift = 0; };
  const RadioState up = [](ControlBlock& b) { b.shift = 600000; };
  const RadioState plus16 = [](ControlBlock& b) { b.shift = 1600000; };
  for (const auto& [state, c] : {
           std::pair{plus16, Case{"OS2;OF007600000;", "", Request::Shift, -7600000}},
           std::pair{none, Case{"OF007600000;OS2;", "", Request::Shift, -7600000}},
           std::pair{plus16, Case{"OS0;OF;OS;", "OF001600000;OS0;", Request::Shift, 0}},
           std::pair{plus16, Case{"OS0;OS2;", "", Request::Shift, -1600000}},
           std::pair{none, Case{"OS1;", "", Request::Shift, 1600000}},
           std::pair{none, Case{"OS2;", "", Request::Shift, -1600000}},
           std::pair{up, Case{"OS2;", "", Request::Shift, -600000}},
           std::pair{none, Case{"OF000600000;", ""}},
           std::pair{none, Case{"OF000600000;OF;OS;", "OF000600000;OS0;"}},
           std::pair{none, Case{"OF000600000;OS1;OS;", "OS1;", Request::Shift, 600000}},
           std::pair{up, Case{"OF007600000;", "", Request::Shift, 7600000}},
           std::pair{up, Case{"OF000000000;", "", Request::Shift, 0}},
           std::pair{up, Case{"OF999999999;", "", Request::Shift, 999999999}},
       }) {
    expectCase(c, state);
  }
}

// A set is done once the radio shows it: the commands after it wait and
// find the radio as it left it. One the radio does not show within the
// deadline is answered "?;", as the TS-2000 answers a command it could not
// carry out; clients read that as the set's failure and read on.
TEST_F(CatProtocolTest, ASetWaitsUntilTheRadioHasDoneIt) {
  const RadioState none = [](ControlBlock& b) { b.shift = 0; };
  struct WaitCase {
    std::string_view bytes;
    Driver driverDoes;
    std::string_view answers;
    std::int64_t waitedMs;  // until the set was answered
    RadioState state = nullptr;
  };
  for (const WaitCase& c : {
           WaitCase{"FA00145500000;FA;", Driver::Follows, "FA00145500000;", 1},
           WaitCase{"MD4;MD;", Driver::Follows, "MD4;", 1},
           WaitCase{"PC005;PC;", Driver::Follows, "PC005;", 1},
           WaitCase{"OS1;OS;", Driver::Follows, "OS1;", 1},
           WaitCase{"FA00145500000;IF;", Driver::Follows, "IF00145500000     +000000000190000012;",
                    1},
           WaitCase{"FA00014074000;FA;", Driver::Refuses, "?;FA00438125000;", 800},
           WaitCase{"MD6;MD;", Driver::Refuses, "?;MD9;", 800},
           WaitCase{"PC005;", Driver::Refuses, "?;", 800},
           WaitCase{"OS1;", Driver::Refuses, "?;", 800},
           WaitCase{"OF000600000;OF;", Driver::Refuses, "?;OF007600000;", 800},
           // Asking for what the radio shows needs no driver that listens.
           WaitCase{"FA00438125000;", Driver::Refuses, "", 0},
           WaitCase{"MD9;", Driver::Refuses, "", 0},
           WaitCase{"OS2;", Driver::Refuses, "", 0},
           WaitCase{"OF007600000;", Driver::Refuses, "", 0},
           WaitCase{"PC015;", Driver::Refuses, "", 0},
           // An offset while simplex asks nothing of the radio.
           WaitCase{"OF000600000;", Driver::Refuses, "", 0, none},
       }) {
    SCOPED_TRACE(c.bytes);
    reset();
    if (c.state != nullptr) c.state(block);
    driverDoes = c.driverDoes;
    CatSession session;
    std::string answers;
    const std::int64_t start = nowMs;
    feedCat(session, c.bytes, rig, nowMs, answers);
    while (session.pending) {
      EXPECT_EQ(answers, "") << "answered before the set, at " << nowMs - start << " ms";
      EXPECT_EQ(catSetDeadline(session), start + 800);
      look(session);
      serveCat(session, rig, nowMs, answers);
    }
    EXPECT_EQ(catSetDeadline(session), std::nullopt);
    EXPECT_EQ(nowMs - start, c.waitedMs);
    EXPECT_EQ(answers, c.answers);
  }
}

// Clients try a refused set again, each try sent before the last one's
// answer came. The driver has seen that request already, so the same set
// again, with no other set between, is refused at once; another set, or the
// radio showing it meanwhile, ends that.
TEST_F(CatProtocolTest, TheSameRefusedSetAgainIsRefusedAtOnce) {
  driverDoes = Driver::Refuses;
  CatSession session;
  std::string answers;
  const std::int64_t start = nowMs;
  feedAndSettle(session, "FA00014074000;ID;FA00014074000;ID;FA00014074000;ID;", answers);
  EXPECT_EQ(answers, "?;ID019;?;ID019;?;ID019;");
  EXPECT_EQ(nowMs - start, 800) << "one deadline for all the tries";

  // Another set between: the next try is a new request.
  answers.clear();
  driverDoes = Driver::Follows;
  feedAndSettle(session, "MD4;", answers);
  driverDoes = Driver::Refuses;
  const std::int64_t again = nowMs;
  feedAndSettle(session, "FA00014074000;", answers);
  EXPECT_EQ(answers, "?;");
  EXPECT_EQ(nowMs - again, 800);

  // The radio got there after all, by other hands.
  answers.clear();
  block.frequency = 14074000;
  feedAndSettle(session, "FA00014074000;FA;", answers);
  EXPECT_EQ(answers, "FA00014074000;");
  EXPECT_FALSE(session.refused);
}

// The memory of a refusal lasts only while it still holds: the block that
// refused it attached anew (a driver replaced), its request field changed by
// anyone, or a deadline's length gone by, the same set is written again and
// waited for.
TEST_F(CatProtocolTest, ARefusalIsForgottenOnceItMayNoLongerHold) {
  std::uint64_t attachments = 1;
  rig.attachments = [&attachments] { return attachments; };
  struct ForgetCase {
    const char* between;
    std::function<void()> happen;
    bool forgotten;
  };
  for (const ForgetCase& c : {
           ForgetCase{"nothing", [] {}, false},
           ForgetCase{"less than a deadline's length", [this] { nowMs += 799; }, false},
           ForgetCase{"a deadline's length", [this] { nowMs += 800; }, true},
           ForgetCase{"the block attached anew", [&attachments] { ++attachments; }, true},
           ForgetCase{"the request field changed", [this] { block.setFrequency = 145500000; },
                      true},
       }) {
    SCOPED_TRACE(c.between);
    reset();
    driverDoes = Driver::Refuses;
    CatSession session;
    std::string answers;
    feedAndSettle(session, "FA00014074000;", answers);
    ASSERT_EQ(answers, "?;");
    c.happen();
    const std::int64_t again = nowMs;
    answers.clear();
    feedAndSettle(session, "FA00014074000;", answers);
    EXPECT_EQ(answers, "?;");
    EXPECT_EQ(nowMs - again, c.forgotten ? 800 : 0);
    EXPECT_EQ(block.setFrequency, 14074000u);
  }
}

TEST_F(CatProtocolTest, WithoutADriverItAnswersAsASwitchedOffRadio) {
  driver = false;
  for (const Case& c : {
           Case{"PS;", "PS0;"},
           Case{"ID;", "ID019;"},
           Case{"AI;", "AI0;"},
           Case{"AI2;AI;", "AI2;"},
           Case{"FR;", "FR0;"},
           Case{"FT;", "FT0;"},
           Case{"SA;", "SA0000000        ;"},
           Case{"IF;", "?;"},
           Case{"FA;", "?;"},
           Case{"FB;", "?;"},
           Case{"MD;", "?;"},
           Case{"OS;", "?;"},
           Case{"OF;", "?;"},
           Case{"PC;", "?;"},
           Case{"SM0;", "?;"},
           Case{"BY;", "?;"},
           Case{"RX;", "?;"},
           Case{"PS1;", "?;"},
           Case{"FA00145500000;", "?;"},
           Case{"MD4;", "?;"},
           Case{"OS1;", "?;"},
           Case{"OF000600000;", "?;"},
           Case{"PC005;", "?;"},
       }) {
    expectCase(c);
  }
}

// The radio comes and goes; the line follows it with no restart.
TEST_F(CatProtocolTest, NoDriverThenADriver) {
  CatSession session;
  std::string answers;
  driver = false;
  feedAndSettle(session, "PS;FA;FA00145500000;", answers);
  EXPECT_EQ(answers, "PS0;?;?;");
  EXPECT_EQ(block.setFrequency, kMarker);

  answers.clear();
  driver = true;
  feedAndSettle(session, "PS;FA;FA00145500000;FA;", answers);
  EXPECT_EQ(answers, "PS1;FA00438125000;FA00145500000;");

  // Gone while a set waits.
  answers.clear();
  feedCat(session, "MD4;MD;", rig, nowMs, answers);
  ASSERT_TRUE(session.pending);
  driver = false;
  serveCat(session, rig, ++nowMs, answers);
  EXPECT_EQ(answers, "?;?;");
  EXPECT_FALSE(session.refused) << "a radio switched off refused nothing";
}

// A block withdrawn or cut short under a command is answered as no driver.
TEST_F(CatProtocolTest, ARadioLostDuringACommandAnswersAsNoDriver) {
  for (const RadioState lose : {+[](ControlBlock& b) { b.version = 5; },
                                +[](ControlBlock& b) { std::memset(&b, 0, sizeof b); }}) {
    reset();
    CatSession session;
    std::string answers;
    feedCat(session, "FA00145500000;", rig, nowMs, answers);
    ASSERT_TRUE(session.pending);
    lose(block);
    serveCat(session, rig, ++nowMs, answers);
    EXPECT_EQ(answers, "?;");
  }
  for (const Case& c : {
           Case{"FA;", "?;"},
           Case{"IF;", "?;"},
           Case{"PS;", "PS0;"},
           Case{"ID;", "ID019;"},
           // Written into what is no longer the driver's.
           Case{"FA00145500000;", "?;", Request::Frequency, 145500000},
       }) {
    expectCase(c, [](ControlBlock& b) { std::memset(&b, 0, sizeof b); });
  }
}

// Attaching costs a look at the driver's name: each command that needs the
// radio looks once, no other command at all.
TEST_F(CatProtocolTest, AsksForTheRadioOncePerCommandThatNeedsIt) {
  struct Asking {
    std::string_view bytes;
    int asks;
  };
  for (const bool present : {true, false}) {
    for (const Asking& a : {
             Asking{"IF;", 1},          Asking{"FA;", 1},  Asking{"FA00438125000;", 1},
             Asking{"FB;", 1},          Asking{"MD;", 1},  Asking{"MD9;", 1},
             Asking{"OS;", 1},          Asking{"OS2;", 1}, Asking{"OF;", 1},
             Asking{"OF007600000;", 1}, Asking{"PC;", 1},  Asking{"PC015;", 1},
             Asking{"SM0;", 1},         Asking{"BY;", 1},  Asking{"RX;", 1},
             Asking{"PS;", 1},          Asking{"PS1;", 1}, Asking{"FA;MD;", 2},
             Asking{"ID;", 0},          Asking{"AI;", 0},  Asking{"AI1;", 0},
             Asking{"FR;", 0},          Asking{"FT0;", 0}, Asking{"SA;", 0},
             Asking{"TX;", 0},          Asking{"PS0;", 0}, Asking{"MD2;", 0},
         }) {
      reset();
      driver = present;
      answersTo(a.bytes);
      EXPECT_EQ(asks, a.asks) << a.bytes << (present ? "" : " without a driver");
    }
  }
}

// Auto Information: a change in the block, whoever made it, reaches the
// client as one IF; with it off the block is not even looked at.
TEST_F(CatProtocolTest, AutoInformationPushesEachChangeAsOneStatus) {
  CatSession session;
  std::string answers;
  reportChanges(session, rig, answers);
  block.frequency = 145500000;
  reportChanges(session, rig, answers);
  EXPECT_EQ(answers, "");
  EXPECT_EQ(asks, 0) << "off, it does not look";

  // On, after the client's own IF: nothing until something changes.
  feedAndSettle(session, "IF;AI1;", answers);
  answers.clear();
  reportChanges(session, rig, answers);
  EXPECT_EQ(answers, "");

  struct Change {
    RadioState change;
    std::string_view pushed;
  };
  for (const Change& c : {
           Change{[](ControlBlock& b) { b.frequency = 438125000; }, kExampleStatus},
           Change{[](ControlBlock& b) { b.mode = ModeFm; },
                  "IF00438125000     +000000000140000012;"},
           Change{[](ControlBlock& b) { b.shift = 0; }, "IF00438125000     +000000000140000010;"},
           Change{[](ControlBlock& b) { b.indicators = 0; },
                  "IF00438125000     +000000000040000010;"},
           // Not in IF, but a change a client may want to read.
           Change{[](ControlBlock& b) { b.power = PowerLow; },
                  "IF00438125000     +000000000040000010;"},
           // Neither watched.
           Change{[](ControlBlock& b) { b.level = 7; }, ""},
           Change{[](ControlBlock& b) { b.indicators = IndicatorS | IndicatorC; }, ""},
       }) {
    answers.clear();
    c.change(block);
    reportChanges(session, rig, answers);
    reportChanges(session, rig, answers);
    EXPECT_EQ(answers, c.pushed);
  }

  // The client's own sets too, once done.
  answers.clear();
  feedAndSettle(session, "FA00145500000;", answers);
  reportChanges(session, rig, answers);
  EXPECT_EQ(answers, "IF00145500000     +000000000040000010;");

  // A change the client read with IF is not pushed again.
  answers.clear();
  block.frequency = 146000000;
  feedAndSettle(session, "IF;", answers);
  reportChanges(session, rig, answers);
  EXPECT_EQ(answers, "IF00146000000     +000000000040000010;");

  // No driver, or a block lost: nothing; the radio back, changed: its IF.
  answers.clear();
  driver = false;
  reportChanges(session, rig, answers);
  driver = true;
  block.version = 5;
  block.frequency = 147000000;
  reportChanges(session, rig, answers);
  EXPECT_EQ(answers, "");
  block.version = kBlockVersion;
  reportChanges(session, rig, answers);
  EXPECT_EQ(answers, "IF00147000000     +000000000040000010;");

  // Off again.
  answers.clear();
  feedAndSettle(session, "AI0;", answers);
  asks = 0;
  block.frequency = 145500000;
  reportChanges(session, rig, answers);
  EXPECT_EQ(answers, "");
  EXPECT_EQ(asks, 0);
}

// Turned on before any IF: the client first gets the radio as it is.
TEST_F(CatProtocolTest, AutoInformationStartsWithTheStatus) {
  for (const std::string_view on : {"AI1;"sv, "AI2;"sv}) {
    CatSession session;
    std::string answers;
    feedAndSettle(session, on, answers);
    reportChanges(session, rig, answers);
    reportChanges(session, rig, answers);
    EXPECT_EQ(answers, kExampleStatus) << on;
  }
}

// A command too long to be any the radio has is discarded, however it
// arrives, and the line goes on; what is kept of it stays small.
TEST_F(CatProtocolTest, AnOverlongCommandIsDiscardedAndTheLineGoesOn) {
  const std::string longest = "FA" + std::string(kMaxCatCommandBytes - 2, '0');
  const std::string overlong = longest + "0";
  EXPECT_EQ(answersTo("ID;" + longest + ";ID;"), "ID019;?;ID019;");
  EXPECT_EQ(answersTo("ID;" + overlong + ";ID;"), "ID019;?;ID019;");

  std::vector<std::pair<std::string, std::string>> heard;
  const CatTrace trace = [&](std::string_view command, std::string_view answers) {
    heard.emplace_back(command, answers);
  };
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    CatSession session;
    std::string answers;
    heard.clear();
    const std::string bytes = overlong + std::string(10000, '9') + ";FA;";
    std::size_t kept = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      feedCat(session, std::string_view(bytes).substr(at, piece), rig, nowMs, answers, &trace);
      kept = std::max(kept, session.input.size());
    }
    EXPECT_EQ(answers, "?;FA00438125000;") << "pieces of " << piece;
    EXPECT_LE(kept, std::max(piece, kMaxCatCommandBytes + 1)) << "pieces of " << piece;
    EXPECT_EQ(heard.front(), std::pair(longest, "?;"s)) << "its first bytes are heard";
  }
  EXPECT_EQ(block.setFrequency, kMarker);
}

// However the bytes are cut into reads, the answers are the same, and each
// command finds the radio as the sets before it left it.
TEST_F(CatProtocolTest, AnyCutOfTheBytesGivesTheSameAnswers) {
  const std::string_view bytes =
      "ID;\r\nfa00145500000;MD4;IF;xx;FA;PC;OF000600000;OS1;OF;BY;SM0;TX;FA0;AI1;AI;";
  const std::string answers = answersTo(bytes);
  EXPECT_EQ(answers,
            "ID019;IF00145500000     +000000000140000012;?;FA00145500000;PC015;OF000600000;"
            "BY10;SM00016;?;?;AI1;");
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    reset();
    EXPECT_EQ(answersInPieces({bytes.substr(0, cut), bytes.substr(cut)}), answers)
        << "cut at " << cut;
    EXPECT_EQ(block.setFrequency, 145500000u);
    EXPECT_EQ(block.setMode, ModeFm);
    EXPECT_EQ(block.setShift, 600000);
  }
  std::vector<std::string_view> bytewise;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytewise.push_back(bytes.substr(i, 1));
  reset();
  EXPECT_EQ(answersInPieces(bytewise), answers);
}

TEST_F(CatProtocolTest, ACommandIsAnsweredOnlyOnceItsTerminatorComes) {
  EXPECT_EQ(answersTo("FA"), "");
  EXPECT_EQ(answersTo("ID;FA"), "ID019;");
  EXPECT_EQ(answersInPieces({"FA0014", "5500000", "", ";"}), "");
  EXPECT_EQ(block.setFrequency, 145500000u);
}

TEST_F(CatProtocolTest, TheTraceHearsEachCommandWithItsAnswer) {
  std::vector<std::pair<std::string, std::string>> heard;
  const CatTrace trace = [&](std::string_view command, std::string_view answers) {
    heard.emplace_back(command, answers);
  };
  CatSession session;
  std::string answers;
  feedCat(session, "ID;\r\nFA0014", rig, nowMs, answers, &trace);
  feedCat(session, "5500000;fa;", rig, nowMs, answers, &trace);
  // A set is heard once it is settled.
  EXPECT_EQ(heard.size(), 1u);
  look(session);
  driverDoes = Driver::Refuses;
  feedCat(session, "MD6;", rig, nowMs, answers, &trace);
  nowMs += 800;
  feedCat(session, "TX;", rig, nowMs, answers, &trace);
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{{"ID;", "ID019;"},
                                                                     {"FA00145500000;", ""},
                                                                     {"fa;", "FA00145500000;"},
                                                                     {"MD6;", "?;"},
                                                                     {"TX;", "?;"}}));
  EXPECT_EQ(answers, "ID019;FA00145500000;?;?;");
}

}  // namespace
