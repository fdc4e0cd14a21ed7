#include "ctl/monitor.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ctl/status_line.h"

namespace {

// A console whose keys are scripted and whose waits let the test play the
// driver. A pass that would wait for ever fails the test instead.
class MonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    block.version = kBlockVersion;
    block.frequency = 438000000;
    block.mode = ModeFm;
    block.power = PowerLow;
  }

  PassEnd pass() {
    const Console console{
        [this] { return !keys.empty(); },
        [this] {
          const int key = keys.front();
          keys.pop_front();
          if (key == loseOnKey) loseBlock();
          return key;
        },
        [this](const std::string& text) { drawings.push_back(text); },
        [this](int milliseconds) {
          EXPECT_EQ(milliseconds, kPollIntervalMs);
          if (++waits > 1000) throw std::runtime_error("the loop waits for ever");
          if (duringWait) duringWait(waits);
        },
        [this] { return std::exchange(redraw, false); },
        [this] { return columns; },
        [this] { return lost; },
    };
    return monitorPass(block, state, console);
  }

  ControlBlock block{};
  MonitorState state;
  std::deque<int> keys;
  std::vector<std::string> drawings;
  int waits = 0;
  std::function<void(int)> duringWait;
  bool redraw = false;  // the console asks for the line afresh
  std::size_t columns = 0;
  bool lost = false;   // the driver shrank the block: it reads zeros
  int loseOnKey = -1;  // the driver shrinks the block as this key is read

  // As a driver that shrinks the block under the loop.
  void loseBlock() {
    block = ControlBlock{};
    lost = true;
  }
};

TEST_F(MonitorTest, DrawsAtOnceThenOnlyWhenTheBlockChanges) {
  EXPECT_EQ(pass(), PassEnd::Continue);
  ASSERT_EQ(drawings.size(), 1u);
  EXPECT_EQ(drawings[0], formatStatusLine(block));
  EXPECT_EQ(waits, 0);

  duringWait = [this](int wait) {
    EXPECT_EQ(drawings.size(), 1u) << "drew while idle";
    if (wait == 20) block.frequency = 145000000;
  };
  EXPECT_EQ(pass(), PassEnd::Continue);
  EXPECT_EQ(waits, 20);
  ASSERT_EQ(drawings.size(), 2u);
  EXPECT_NE(drawings[1].find("QRG: 145.000"), std::string::npos);
}

TEST_F(MonitorTest, ChangeOutsideEveryShownFieldStillRedraws) {
  pass();
  duringWait = [this](int) { block.unused184[313 - 184] = 0x5A; };
  pass();
  ASSERT_EQ(drawings.size(), 2u);
  EXPECT_EQ(drawings[1], drawings[0]);
  EXPECT_EQ(waits, 1);
}

TEST_F(MonitorTest, ARedrawAskedForEndsTheWaitThoughTheBlockIsTheSame) {
  pass();
  duringWait = [this](int wait) {
    if (wait == 3) redraw = true;
  };
  keys.clear();
  pass();
  EXPECT_EQ(waits, 3);
  ASSERT_EQ(drawings.size(), 2u);
  EXPECT_EQ(drawings[1], drawings[0]);
  EXPECT_FALSE(redraw) << "asked once, drawn once";

  // Asked for while a pass draws: the next pass draws at once.
  duringWait = nullptr;
  keys = {'a'};
  redraw = true;
  pass();
  pass();
  EXPECT_EQ(drawings.size(), 4u);
  EXPECT_EQ(waits, 3);
}

TEST_F(MonitorTest, AResizedConsoleGetsALineOfItsNewWidthAtOnce) {
  columns = 60;
  pass();
  const std::string full = formatStatusLine(block);
  EXPECT_EQ(drawings[0], full.substr(0, 60) + "\r");
  duringWait = [this](int wait) {
    if (wait == 2) {
      columns = 100;
      redraw = true;
    }
  };
  pass();
  EXPECT_EQ(waits, 2);
  ASSERT_EQ(drawings.size(), 2u);
  EXPECT_EQ(drawings[1], full);
}

TEST_F(MonitorTest, ALineShorterThanTheLastCoversItOnce) {
  block.frequency = 1234567000;  // outside normal use: a longer line
  block.shift = 12500000;
  pass();
  const std::size_t longer = drawings[0].size();
  block.frequency = 438000000;
  block.shift = 0;
  pass();
  const std::string normal = formatStatusLine(block);
  ASSERT_LT(normal.size(), longer);
  EXPECT_EQ(drawings[1],
            normal.substr(0, normal.size() - 1) + std::string(longer - normal.size(), ' ') + "\r");
  block.level = 200;
  pass();
  EXPECT_EQ(drawings[2], formatStatusLine(block)) << "nothing left to cover";
}

TEST_F(MonitorTest, KeyDrawsBeforeItActsAndTheRequestDrawsAgain) {
  keys = {0xE0, 0x48};  // Up
  duringWait = [](int) { FAIL() << "a waiting key must not wait"; };
  EXPECT_EQ(pass(), PassEnd::Continue);
  EXPECT_EQ(block.setFrequency, 438025000u);
  EXPECT_EQ(drawings.size(), 1u);

  // The request is inside the watched bytes, so the next pass draws at once.
  pass();
  EXPECT_EQ(drawings.size(), 2u);
  EXPECT_EQ(waits, 0);
}

TEST_F(MonitorTest, RequestThatMatchesTheSnapshotDoesNotRedraw) {
  block.setFrequency = 438025000;
  pass();
  keys = {0xE0, 0x48};
  pass();
  EXPECT_EQ(drawings.size(), 2u);
  duringWait = [this](int wait) {
    if (wait == 3) block.level = 99;
  };
  pass();
  EXPECT_EQ(waits, 3);
}

TEST_F(MonitorTest, TypedAheadBurstCostsOneDrawing) {
  pass();
  keys = {'a', 'H', 0xE0, 0x50, 0x00, 0x49, 'T', 'x'};
  pass();
  EXPECT_EQ(drawings.size(), 2u);
  EXPECT_EQ(block.setMode, ModeFm);
  EXPECT_EQ(block.setPower, PowerHigh);
  EXPECT_EQ(block.setFrequency, 437975000u);
  EXPECT_EQ(block.setShift, 1600000);
}

TEST_F(MonitorTest, ExtendedCodesAreFoldedLikeLetters) {
  struct Case {
    int second;
    std::uint32_t frequency;
  };
  for (const Case& c : {Case{0x48, 438025000}, Case{0x68, 438025000}, Case{0x50, 437975000},
                        Case{0x70, 437975000}, Case{0x4D, 439000000}, Case{0x6D, 439000000},
                        Case{0x4B, 437000000}, Case{0x6B, 437000000}}) {
    block.setFrequency = 0;
    keys = {0xE0, c.second};
    pass();
    EXPECT_EQ(block.setFrequency, c.frequency) << c.second;
    EXPECT_EQ(block.setPower, 0) << "an extended code never acts as a letter";
  }
}

TEST_F(MonitorTest, PrefixAloneStaysPendingAcrossPasses) {
  pass();
  keys = {0xE0};
  pass();
  EXPECT_TRUE(state.prefixPending);
  duringWait = [this](int wait) {
    if (wait == 5) keys = {'H'};
  };
  pass();
  EXPECT_FALSE(state.prefixPending);
  EXPECT_EQ(block.setFrequency, 438025000u);
  EXPECT_EQ(block.setPower, 0);
}

TEST_F(MonitorTest, EscQuitsOnlyWhenItIsNotASecondCode) {
  keys = {0xE0, 0x1B, 'a'};
  EXPECT_EQ(pass(), PassEnd::Continue);
  EXPECT_EQ(block.setMode, ModeAfsk);

  keys = {0x1B, 'l'};
  EXPECT_EQ(pass(), PassEnd::Quit);
  EXPECT_EQ(block.setPower, 0) << "keys after Esc are not carried out";
}

// A lost block ends the pass at whatever point it is found, and no line is
// drawn from the zeros that stand in for it.
TEST_F(MonitorTest, ALostBlockEndsThePassWithoutDrawingIt) {
  EXPECT_EQ(pass(), PassEnd::Continue);
  duringWait = [this](int wait) {
    if (wait == 3) loseBlock();
  };
  EXPECT_EQ(pass(), PassEnd::Lost) << "lost while waiting";
  EXPECT_EQ(drawings.size(), 1u);

  // Before the first drawing, its zeros look like the empty snapshot.
  state = MonitorState{};
  duringWait = nullptr;
  EXPECT_EQ(pass(), PassEnd::Lost) << "lost before the first pass";
  EXPECT_EQ(drawings.size(), 1u);
}

TEST_F(MonitorTest, EscAfterTheBlockWasLostIsNoQuietQuit) {
  // The keys before Esc went to the zeros, not to the radio.
  keys = {'l', 0x1B};
  loseOnKey = 'l';
  EXPECT_EQ(pass(), PassEnd::Lost);
}

}  // namespace
