/*
 * Checks the handlers that turn a key code into a request in a ControlBlock: handlePlainKey for
 * single codes and handleExtendedKey for the code that follows a prefix. Each test starts from
 * SetUp's block and lets remember() snapshot the watched bytes. It then calls a handler and uses
 * changedAtMost to prove that only the intended request field moved.
 */
#include "shared/key_commands.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// A radio at 438.000 MHz with no shift; request fields start at distinct
// markers so that a write to the wrong field shows.
class KeyCommandsTest : public testing::Test {
 protected:
  // The markers 1 to 4 are distinct, so a handler that writes the wrong field, or writes a field
  // it should leave alone, changes a byte outside the allowed window.
  void SetUp() override {
    block.version = kBlockVersion;
    block.setFrequency = 1;
    block.setShift = 2;
    block.setMode = 3;
    block.setPower = 4;
    block.frequency = 438000000;
    block.shift = 0;
    block.mode = ModeFm;
    block.power = PowerLow;
    remember();
  }

  // Tests that change the radio fields after SetUp call this again, so that their own changes are
  // not counted as the handler's.
  void remember() { std::memcpy(before, &block, kWatchedBytes); }

  // True when no byte has changed outside the 32-bit field at `offset`.
  bool changedAtMost(std::size_t offset) {
    unsigned char after[kWatchedBytes];
    std::memcpy(after, &block, kWatchedBytes);
    for (std::size_t i = 0; i < kWatchedBytes; ++i) {
      // Only bytes in [offset, offset + 4) may differ; for example, offsetof(ControlBlock,
      // setPower) lets just that field change.
      if ((i < offset || i >= offset + 4) && after[i] != before[i]) return false;
    }
    return true;
  }
  // Passing kWatchedBytes puts the allowed window past the last watched byte, so every byte must
  // match the snapshot.
  bool unchanged() { return changedAtMost(kWatchedBytes); }

  ControlBlock block{};
  unsigned char before[kWatchedBytes];
};

TEST_F(KeyCommandsTest, LettersSetModeAndPower) {
  struct Case {
    int code;
    bool isMode;
    std::int32_t value;
  };
  for (const Case& c :
       {Case{'f', true, ModeFsk}, Case{'a', true, ModeAfsk}, Case{'t', true, ModeFm},
        Case{'l', false, PowerLow}, Case{'m', false, PowerMed}, Case{'h', false, PowerHigh}}) {
    // SetUp is rerun by hand so that each letter starts from the same markers and radio state.
    SetUp();
    handlePlainKey(block, c.code);
    EXPECT_EQ(c.isMode ? block.setMode : block.setPower, c.value) << char(c.code);
    EXPECT_TRUE(changedAtMost(c.isMode ? offsetof(ControlBlock, setMode)
                                       : offsetof(ControlBlock, setPower)))
        << char(c.code);
  }
}

TEST_F(KeyCommandsTest, KeysWithoutCommandChangeNothing) {
  // 'p' and 'i' act only as extended codes, and 'H', 0x1B, 0xE0 and 0x00 do nothing as plain keys.
  const int plain[] = {'0', '5', '\r', ' ', 'H', 'x', 'p', 'i', 0x48, 0x1B, 0xE0, 0x00};
  for (int code : plain) {
    handlePlainKey(block, code);
    EXPECT_TRUE(unchanged()) << code;
  }
  // Unfolded second codes never arrive; folded ones act only in the extended table.
  const int extended[] = {0x48, 0x49, 0x4B, 0x4D, 0x50, 0x51, 0x1B,
                          0x47, 0x4F, 0x85, 'a',  'l',  0x00};
  for (int code : extended) {
    handleExtendedKey(block, code);
    EXPECT_TRUE(unchanged()) << code;
  }
}

TEST_F(KeyCommandsTest, ArrowsTuneFromTheCurrentFrequency) {
  struct Case {
    int code;
    std::uint32_t frequency;
    std::uint32_t request;
  };
  // 'h' and 'p' step by 25 kHz, 'm' and 'k' by 1 MHz; the wrapping cases are 0 - 25000 =
  // 4294942296 and 4294967295 + 1000000 = 999999 modulo 2^32.
  for (const Case& c : {Case{'h', 438000000, 438025000}, Case{'p', 438000000, 437975000},
                        Case{'m', 438125000, 439125000}, Case{'k', 438125000, 437125000},
                        // 32-bit arithmetic, no range check.
                        Case{'p', 0, 4294942296u}, Case{'m', 4294967295u, 999999}}) {
    SetUp();
    block.frequency = c.frequency;
    // The frequency was set after SetUp's snapshot, so the snapshot is retaken before the key.
    remember();
    handleExtendedKey(block, c.code);
    EXPECT_EQ(block.setFrequency, c.request) << char(c.code);
    EXPECT_TRUE(changedAtMost(offsetof(ControlBlock, setFrequency)));
    // The key only requests; the reported frequency is left for the radio to change.
    EXPECT_EQ(block.frequency, c.frequency);
  }
}

TEST_F(KeyCommandsTest, RepeatedUpBeforeTheRadioMovesRequestsTheSameStep) {
  // Each step starts from block.frequency, not from the pending request, so two presses still ask
  // for 438.025 MHz.
  handleExtendedKey(block, 'h');
  handleExtendedKey(block, 'h');
  EXPECT_EQ(block.setFrequency, 438025000u);
}

TEST_F(KeyCommandsTest, PageKeysWalkTheShiftLadder) {
  struct Case {
    std::int32_t shift;
    std::int32_t up;
    std::int32_t down;
  };
  // The ladder runs -9.4, -7.6, -1.6, 0, +1.6, +7.6, +9.4 MHz, and both ends step to 0, as the
  // table shows.
  for (const Case& c :
       {Case{-9400000, -7600000, 0}, Case{-7600000, -1600000, -9400000},
        Case{-1600000, 0, -7600000}, Case{0, 1600000, -1600000}, Case{1600000, 7600000, 0},
        Case{7600000, 9400000, 1600000}, Case{9400000, 0, 7600000},
        // Off the ladder both ways lead back to no shift.
        Case{500000, 0, 0}, Case{-1, 0, 0}}) {
    SetUp();
    block.shift = c.shift;
    remember();
    handleExtendedKey(block, 'i');
    EXPECT_EQ(block.setShift, c.up) << c.shift;
    // Both keys write the same field, so only setShift may differ after the pair.
    handleExtendedKey(block, 'q');
    EXPECT_EQ(block.setShift, c.down) << c.shift;
    EXPECT_TRUE(changedAtMost(offsetof(ControlBlock, setShift)));
  }
}

TEST_F(KeyCommandsTest, RepeatedPageUpBeforeTheRadioMovesRequestsTheSameStep) {
  // As with the arrows, the step is taken from block.shift, 0 here, so both presses give +1.6 MHz.
  handleExtendedKey(block, 'i');
  handleExtendedKey(block, 'i');
  EXPECT_EQ(block.setShift, 1600000);
}

}  // namespace
