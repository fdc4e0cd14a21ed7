#include "command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control_block.h"

namespace {

ParsedCommandLine parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"tq615ctl"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

struct FrequencyCase {
  std::vector<std::string> args;
  std::optional<std::uint32_t> frequencyKhz;
  std::int32_t shiftHz;
};

class FrequencyTest : public testing::TestWithParam<FrequencyCase> {};

TEST_P(FrequencyTest, ReadsKilohertzAndShift) {
  const ParsedCommandLine parsed = parse(GetParam().args);
  ASSERT_TRUE(parsed.request) << parsed.message;
  EXPECT_EQ(parsed.request->frequencyKhz, GetParam().frequencyKhz);
  EXPECT_EQ(parsed.request->shiftHz, GetParam().shiftHz);
  EXPECT_EQ(parsed.request->modeCode, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    CompactNotation, FrequencyTest,
    testing::Values(
        FrequencyCase{{}, std::nullopt, 0}, FrequencyCase{{"438125"}, 438125, 0},
        FrequencyCase{{"438650-"}, 438650, -1600000},
        FrequencyCase{{"-438650--"}, 438650, -7600000}, FrequencyCase{{"4386+++"}, 438600, 9400000},
        FrequencyCase{{"4386---"}, 438600, -9400000}, FrequencyCase{{"438125++"}, 438125, 7600000},
        FrequencyCase{{"44"}, 440000, 0}, FrequencyCase{{"0"}, 0, 0},
        FrequencyCase{{"999999"}, 999999, 0}, FrequencyCase{{"438.125"}, 438000, 0},
        FrequencyCase{{"4381259"}, 438125, 0}, FrequencyCase{{std::string(300, '9')}, 999999, 0},
        // Signs anywhere after the digits count, and cancel out.
        FrequencyCase{{"438125+x-+"}, 438125, 1600000}, FrequencyCase{{"438125+-"}, 438125, 0},
        FrequencyCase{{"/438125+"}, 438125, 1600000}, FrequencyCase{{"438125=+"}, 438125, 1600000},
        // Beyond three signs the outermost shift is taken.
        FrequencyCase{{"438125++++"}, 438125, 9400000},
        FrequencyCase{{"438125" + std::string(1000, '-')}, 438125, -9400000},
        // A later frequency replaces both values; one without signs clears the shift.
        FrequencyCase{{"145500+", "438125"}, 438125, 0}, FrequencyCase{{"438125", "44"}, 440000, 0},
        // A separator straight after the digit leaves no digits to read.
        FrequencyCase{{"438125", "4=38"}, 438125, 0},
        FrequencyCase{{"438125", "4:-"}, 438125, -1600000},
        FrequencyCase{{"4=38"}, std::nullopt, 0}));

struct ModeCase {
  std::vector<std::string> args;
  std::int32_t modeCode;
};

class ModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, TakesTheFirstLetterOnly) {
  const ParsedCommandLine parsed = parse(GetParam().args);
  ASSERT_TRUE(parsed.request) << parsed.message;
  EXPECT_EQ(parsed.request->modeCode, GetParam().modeCode);
  EXPECT_EQ(parsed.request->frequencyKhz, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Letters, ModeTest,
    testing::Values(ModeCase{{"a"}, ModeAfsk}, ModeCase{{"f"}, ModeFsk}, ModeCase{{"t"}, ModeFm},
                    ModeCase{{"A"}, ModeAfsk}, ModeCase{{"-T"}, ModeFm}, ModeCase{{"/F"}, ModeFsk},
                    ModeCase{{"-f"}, ModeFsk}, ModeCase{{"f=anything"}, ModeFsk},
                    ModeCase{{"afsk"}, ModeAfsk}, ModeCase{{"fm"}, ModeFsk},
                    ModeCase{{"t", "a"}, ModeAfsk},
                    ModeCase{{"a", "/P5", "p=99999999999999999999"}, ModeAfsk}));

TEST(CommandLineTest, CombinesFrequencyAndMode) {
  const ParsedCommandLine parsed = parse({"438125+", "a"});
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(parsed.request->frequencyKhz, 438125u);
  EXPECT_EQ(parsed.request->shiftHz, 1600000);
  EXPECT_EQ(parsed.request->modeCode, ModeAfsk);
}

TEST(CommandLineTest, PowerLetterSetsNothing) {
  const ParsedCommandLine parsed = parse({"p", "/P5", "-p:3"});
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(parsed.request->frequencyKhz, std::nullopt);
  EXPECT_EQ(parsed.request->modeCode, std::nullopt);
}

TEST(CommandLineTest, ManyArgumentsAllCount) {
  std::vector<std::string> args(1000, "t");
  args.push_back("a");
  const ParsedCommandLine parsed = parse(args);
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(parsed.request->modeCode, ModeAfsk);
}

class UnknownOptionTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UnknownOptionTest, QuotesTheWholeArgument) {
  const ParsedCommandLine parsed = parse(GetParam());
  EXPECT_FALSE(parsed.request);
  EXPECT_EQ(parsed.message, "Unknown option \"" + GetParam().back() + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Rejected, UnknownOptionTest,
    testing::Values(std::vector<std::string>{"-x"}, std::vector<std::string>{"438125", "a", "-x"},
                    std::vector<std::string>{"+438125"}, std::vector<std::string>{""},
                    std::vector<std::string>{"-"}, std::vector<std::string>{"/"},
                    std::vector<std::string>{"--"}, std::vector<std::string>{"=438"},
                    std::vector<std::string>{"h"}, std::vector<std::string>{"\xe0"},
                    // Other tools' conventions mean nothing here, --help's other forms included.
                    std::vector<std::string>{"--version"}, std::vector<std::string>{"-h"},
                    std::vector<std::string>{"/?"}, std::vector<std::string>{"--HELP"},
                    std::vector<std::string>{"/help"}, std::vector<std::string>{"-help"},
                    std::vector<std::string>{"--help=yes"}, std::vector<std::string>{"--he"}));

TEST(CommandLineTest, StopsAtTheFirstUnknownOption) {
  for (const char* next : {"-y", "--help"}) {
    SCOPED_TRACE(next);
    const ParsedCommandLine parsed = parse({"-x", next});
    EXPECT_EQ(parsed.message, "Unknown option \"-x\"");
    EXPECT_FALSE(parsed.help);
  }
}

TEST(CommandLineTest, HelpEndsTheReadingWithoutARequest) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"438125+", "a", "--help"},
        std::vector<std::string>{"--help", "-x"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ParsedCommandLine parsed = parse(args);
    EXPECT_TRUE(parsed.help);
    EXPECT_FALSE(parsed.request);
    EXPECT_EQ(parsed.message, "");
  }
}

}  // namespace
