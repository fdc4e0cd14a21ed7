/*
 * Tests the simulated radio that startRadio sets up in a ControlBlock and step advances. Each step
 * compares the set fields with the current ones and reports each newly seen request as a
 * RequestEvent. Invalid mode or power codes, shifts off the ladder and frequencies outside the
 * bands are refused, and each refusal is reported once. Accepted values are copied into the
 * current fields once the latency has passed. The fixture's start fills the block and keeps the
 * Radio, and stepAt drives it with a millisecond clock the test picks, so every timing is exact.
 * The byte helpers check that nothing outside the known fields is ever written, and describe turns
 * an event into a log line.
 */
#include "sim/radio_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/key_commands.h"

namespace {

// The block's bytes, for checking that only the known fields are written.
std::vector<unsigned char> bytesOf(const ControlBlock& block) {
  // The read goes through volatile bytes because the block's fields are volatile, so each byte is
  // actually loaded. Only the first kWatchedBytes bytes are taken.
  const auto* begin = reinterpret_cast<const volatile unsigned char*>(&block);
  return std::vector<unsigned char>(begin, begin + kWatchedBytes);
}

// The bytes outside the fields the radio and the controller use: all must stay zero.
std::vector<unsigned char> untouchedBytes(const ControlBlock& block) {
// Builds an {offset, width} pair for each field that the radio or the controller uses. Adding a
// field to the block without listing it here makes every untouched-bytes check fail.
#define TQ615_FIELD(name) \
  { offsetof(ControlBlock, name), sizeof(ControlBlock::name) }
  const std::pair<std::size_t, std::size_t> used[] = {
      TQ615_FIELD(version), TQ615_FIELD(setFrequency), TQ615_FIELD(setShift),
      TQ615_FIELD(setMode), TQ615_FIELD(setPower),     TQ615_FIELD(frequency),
      TQ615_FIELD(shift),   TQ615_FIELD(mode),         TQ615_FIELD(power),
      TQ615_FIELD(level),   TQ615_FIELD(indicators)};
#undef TQ615_FIELD
  std::vector<unsigned char> bytes = bytesOf(block);
  for (const auto& [offset, width] : used) {
    // Zeroing each used field leaves only the bytes nobody should write. Any nonzero byte left in
    // the result means a write landed outside the listed fields.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), width, 0);
  }
  return bytes;
}

class RadioModelTest : public testing::Test {
 protected:
  void start(RadioSettings settings = {}) {
    // The fixture's animated flag overrides whatever the passed settings say, so a test sets
    // `animated` before calling start.
    settings.animated = animated;
    // The radio starts at time 0, so every later stepAt time is measured from that start.
    radio = startRadio(block, kBlockVersion, settings, 0);
  }

  std::vector<RequestEvent> stepAt(std::int64_t nowMs) { return step(radio, block, nowMs); }

  bool animated = false;
  ControlBlock block{};
  Radio radio;
};

TEST_F(RadioModelTest, StartsAsABelievableRadioWithRequestsEqualToItsState) {
  // Runs once with the current version and once with 5: startRadio stores whatever version it is
  // given.
  for (std::int32_t version : {kBlockVersion, 5}) {
    ControlBlock fresh{};
    startRadio(fresh, version, {}, 0);
    EXPECT_EQ(fresh.version, version);
    EXPECT_EQ(fresh.frequency, 438125000u);
    EXPECT_EQ(fresh.shift, 0);
    EXPECT_EQ(fresh.mode, ModeFm);
    EXPECT_EQ(fresh.power, PowerLow);
    EXPECT_EQ(fresh.setFrequency, fresh.frequency);
    EXPECT_EQ(fresh.setShift, fresh.shift);
    EXPECT_EQ(fresh.setMode, fresh.mode);
    EXPECT_EQ(fresh.setPower, fresh.power);
    EXPECT_EQ(fresh.level, 0);
    EXPECT_EQ(fresh.indicators, 0);
    // None of the bytes outside the listed fields may be set on start.
    EXPECT_EQ(untouchedBytes(fresh), std::vector<unsigned char>(kWatchedBytes, 0));
  }
}

TEST_F(RadioModelTest, NothingHappensWhileNoRequestChanges) {
  start();
  const std::vector<unsigned char> before = bytesOf(block);
  // A thousand steps, 5 ms apart, must report nothing and change no byte.
  for (std::int64_t ms = 0; ms < 5000; ms += 5) EXPECT_TRUE(stepAt(ms).empty());
  EXPECT_EQ(bytesOf(block), before);
}

TEST_F(RadioModelTest, TakesOverAValidRequestAfterItsLatency) {
  struct Case {
    const char* name;
    RequestField field;
    std::int64_t value;
    volatile std::int32_t ControlBlock::*request;
    volatile std::int32_t ControlBlock::*current;
  };
  for (int latency : {150, 40}) {
    for (const Case& c :
         {Case{"shift", RequestField::Shift, -7600000, &ControlBlock::setShift,
               &ControlBlock::shift},
          Case{"mode", RequestField::Mode, ModeAfsk, &ControlBlock::setMode, &ControlBlock::mode},
          Case{"power", RequestField::Power, PowerHigh, &ControlBlock::setPower,
               &ControlBlock::power}}) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(latency) + " ms");
      block = ControlBlock{};
      RadioSettings settings;
      settings.latencyMs = latency;
      start(settings);
      const std::int32_t old = block.*c.current;
      // The step at 1000 comes before the write, so the request is first seen at 1003 and the
      // latency counts from there. For a latency of 150, the field is unchanged at 1152 and takes
      // the new value at 1153.
      stepAt(1000);
      block.*c.request = static_cast<std::int32_t>(c.value);

      const std::vector<RequestEvent> seen = stepAt(1003);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].field, c.field);
      EXPECT_EQ(seen[0].value, c.value);
      EXPECT_TRUE(seen[0].accepted);
      EXPECT_EQ(seen[0].latencyMs, latency);
      // The accepted event arrives at once, but the current field keeps its old value until the
      // latency has passed.
      EXPECT_EQ(block.*c.current, old);

      EXPECT_TRUE(stepAt(1003 + latency - 1).empty());
      EXPECT_EQ(block.*c.current, old) << "not before the latency";
      EXPECT_TRUE(stepAt(1003 + latency).empty());
      EXPECT_EQ(block.*c.current, c.value);
      // Carrying out a request leaves the request field as it is, so the request and the current
      // value end up equal.
      EXPECT_EQ(block.*c.request, c.value);
    }
  }
}

TEST_F(RadioModelTest, TakesOverAFrequencyAndWithoutLatencyAtOnce) {
  RadioSettings settings;
  settings.latencyMs = 0;
  start(settings);
  block.setFrequency = 145500000;
  // With a latency of 0, the step that sees the request also carries it out.
  ASSERT_EQ(stepAt(10).size(), 1u);
  EXPECT_EQ(block.frequency, 145500000u);
}

TEST_F(RadioModelTest, AcceptsTheEdgesOfItsBands) {
  RadioSettings settings;
  settings.latencyMs = 0;
  settings.bands = {{50000000, 54000000}, {144000000, 146000000}};
  start(settings);
  std::int64_t ms = 0;
  // Both ends of each band are accepted, as is 52012500, which lies inside the first band.
  for (std::uint32_t frequency : {50000000u, 54000000u, 144000000u, 146000000u, 52012500u}) {
    SCOPED_TRACE(frequency);
    block.setFrequency = frequency;
    // Time moves on 10 ms for each request, so every request is a new change seen by its own step.
    const std::vector<RequestEvent> seen = stepAt(ms += 10);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].accepted) << seen[0].reason;
    EXPECT_EQ(block.frequency, frequency);
  }
}

TEST_F(RadioModelTest, RefusesWhatItCannotCarryOutAndLeavesItAlone) {
  struct Case {
    const char* name;
    RequestField field;
    std::int64_t value;
    const char* reason;
  };
  // The reasons are matched as substrings, so the shorter entries only name the start of the
  // message.
  const std::vector<Case> cases = {
      {"mode 0", RequestField::Mode, 0, "not a mode code (1 FSK, 2 AFSK, 3 FM)"},
      {"mode 4", RequestField::Mode, 4, "not a mode code"},
      {"mode -1", RequestField::Mode, -1, "not a mode code"},
      {"power 0", RequestField::Power, 0, "not a power code (1 LOW, 2 MED, 3 HIGH)"},
      {"power 4", RequestField::Power, 4, "not a power code"},
      {"shift off the ladder", RequestField::Shift, 600000,
       "not one of the shifts -9.4 -7.6 -1.6 0 +1.6 +7.6 +9.4 MHz"},
      {"shift a hertz off", RequestField::Shift, 1600001, "not one of the shifts"},
      {"shift past the top", RequestField::Shift, 11000000, "not one of the shifts"},
      {"below 2 m", RequestField::Frequency, 143999999,
       "outside the bands 144.000-148.000, 430.000-440.000 MHz"},
      {"between the bands", RequestField::Frequency, 148000001, "outside the bands"},
      {"above 70 cm", RequestField::Frequency, 440025000, "outside the bands"},
      {"zero", RequestField::Frequency, 0, "outside the bands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    block = ControlBlock{};
    start();
    const std::vector<unsigned char> before = bytesOf(block);
    // The ASSERT_NE that follows proves the write changed the block, so the later byte comparison
    // tests something real.
    writeRequest(block, {c.field, c.value});
    const std::vector<unsigned char> requested = bytesOf(block);
    ASSERT_NE(requested, before);

    const std::vector<RequestEvent> seen = stepAt(100);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].accepted);
    EXPECT_EQ(seen[0].value, c.value);
    EXPECT_NE(seen[0].reason.find(c.reason), std::string::npos) << seen[0].reason;
    // While the request stays unchanged, it is not reported again.
    EXPECT_TRUE(stepAt(10000).empty()) << "a refusal is logged once";
    // A refused request changes no current field and stays in the block as written.
    EXPECT_EQ(bytesOf(block), requested) << "the state stays, and so does the request";
  }
}

TEST_F(RadioModelTest, RefusesOutsideBandsOfItsOwn) {
  RadioSettings settings;
  settings.bands = {{144000000, 146000000}};
  start(settings);
  block.setFrequency = 438150000;
  const std::vector<RequestEvent> seen = stepAt(10);
  ASSERT_EQ(seen.size(), 1u);
  // The message names the settings' own bands, in MHz with three decimals.
  EXPECT_EQ(seen[0].reason, "outside the bands 144.000-146.000 MHz");
}

TEST_F(RadioModelTest, CarriesOutRequestsInTheOrderItSawThem) {
  start();
  block.setMode = ModeAfsk;
  block.setPower = PowerHigh;
  stepAt(100);
  block.setMode = ModeFsk;
  block.setFrequency = 999;  // refused; holds nothing up
  stepAt(160);
  // The requests seen at 100 are carried out at 250, so the mode is still FM one millisecond
  // before that.
  stepAt(249);
  EXPECT_EQ(block.mode, ModeFm);
  stepAt(250);
  EXPECT_EQ(block.mode, ModeAfsk);
  EXPECT_EQ(block.power, PowerHigh);
  stepAt(310);
  // The FSK request, seen at 160, is carried out at 310. The refused frequency delayed nothing and
  // left the frequency as it started.
  EXPECT_EQ(block.mode, ModeFsk);
  EXPECT_EQ(block.frequency, 438125000u);
}

TEST_F(RadioModelTest, PageKeysWalkTheLadderOnceTheRadioHasFollowed) {
  start();
  std::int64_t ms = 0;
  const auto press = [&](int key) {
    handleExtendedKey(block, key);
    // Each press steps in 5 ms increments until just past the default latency, so the new shift
    // has landed before the next press.
    for (const std::int64_t end = ms + kDefaultLatencyMs + 10; ms < end; ms += 5) stepAt(ms);
  };
  // The radio starts at shift 0, so each Page Up is expected on the next rung, from index 4 up to
  // the top.
  for (std::size_t rung = 4; rung < kShiftLadder.size(); ++rung) {
    press('i');  // Page Up
    EXPECT_EQ(block.shift, kShiftLadder[rung]);
  }
  press('i');
  EXPECT_EQ(block.shift, 0) << "past the top: no shift";
  press('q');  // Page Down
  // Page Down from 0 goes to -1.6 MHz.
  EXPECT_EQ(block.shift, -1600000);
}

TEST_F(RadioModelTest, StaticRadioKeepsLevelAndIndicatorsAtZero) {
  start();
  // Two minutes of 5 ms steps with animation off.
  for (std::int64_t ms = 0; ms < 120000; ms += 5) stepAt(ms);
  EXPECT_EQ(block.level, 0);
  EXPECT_EQ(block.indicators, 0);
}

TEST_F(RadioModelTest, LivelyRadioLooksLikeOneOnTheAir) {
  animated = true;
  start();
  std::set<int> levels;
  std::set<int> indicators;
  // Five minutes of animated air, with the bytes outside the listed fields checked after every
  // step.
  for (std::int64_t ms = 0; ms < 300000; ms += 5) {
    stepAt(ms);
    levels.insert(block.level);
    indicators.insert(block.indicators);
    ASSERT_EQ(untouchedBytes(block), std::vector<unsigned char>(kWatchedBytes, 0)) << ms;
  }
  EXPECT_GT(levels.size(), 50u) << "the level moves";
  // Quiet, a carrier alone, a station received, our own transmission.
  EXPECT_EQ(indicators,
            (std::set<int>{0, IndicatorC, IndicatorR | IndicatorS | IndicatorC, IndicatorT}));
  EXPECT_EQ(block.frequency, 438125000u) << "the air leaves the settings alone";
  EXPECT_EQ(block.mode, ModeFm);
}

// With the same seed, two radios started and stepped together must stay identical byte for byte at
// every step.
TEST_F(RadioModelTest, TheSameSeedPlaysTheSameAir) {
  RadioSettings settings;
  settings.animated = true;
  settings.seed = 7;
  ControlBlock a{};
  ControlBlock b{};
  Radio first = startRadio(a, kBlockVersion, settings, 0);
  Radio second = startRadio(b, kBlockVersion, settings, 0);
  for (std::int64_t ms = 0; ms < 30000; ms += 5) {
    step(first, a, ms);
    step(second, b, ms);
    ASSERT_EQ(bytesOf(a), bytesOf(b)) << ms;
  }
}

TEST(DescribeTest, SaysWhatWasSeenAndWhatBecameOfIt) {
  struct Case {
    RequestEvent event;
    const char* text;
  };
  // A frequency shows in MHz with three decimals. A shift shows signed, except 0, which has no
  // sign. A valid mode or power code shows its name, and an unknown code shows none. An accepted
  // event gives its latency, and a refused one gives its reason.
  for (const Case& c : {
           Case{{RequestField::Frequency, 438150000, true, 150, ""},
                "setFrequency = 438150000 (438.150 MHz): accepted, carried out in 150 ms"},
           Case{{RequestField::Frequency, 100000000, false, 0, "outside the bands 1-2 MHz"},
                "setFrequency = 100000000 (100.000 MHz): refused, outside the bands 1-2 MHz"},
           Case{{RequestField::Shift, -7600000, true, 0, ""},
                "setShift = -7600000 (-7.6 MHz): accepted, carried out in 0 ms"},
           Case{{RequestField::Shift, 0, true, 10, ""},
                "setShift = 0 (0 MHz): accepted, carried out in 10 ms"},
           Case{{RequestField::Shift, 5, false, 0, "why"},
                "setShift = 5 (+0.000005 MHz): refused, why"},
           Case{{RequestField::Mode, ModeAfsk, true, 150, ""},
                "setMode = 2 (AFSK): accepted, carried out in 150 ms"},
           Case{{RequestField::Mode, 9, false, 0, "why"}, "setMode = 9: refused, why"},
           Case{{RequestField::Power, PowerHigh, true, 150, ""},
                "setPower = 3 (HIGH): accepted, carried out in 150 ms"},
           Case{{RequestField::Power, -2, false, 0, "why"}, "setPower = -2: refused, why"},
       }) {
    EXPECT_EQ(describe(c.event), c.text);
  }
}

}  // namespace
