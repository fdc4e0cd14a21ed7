/*
 * Tests parseCommandLine by building an argv whose first entry is a fixed program name, so each
 * case lists only the arguments after it. Parameterized suites cover compact frequency notation
 * with shift signs, mode letters and refused arguments. Plain tests cover combining arguments,
 * power letters, long argument lists and the help flag. argumentsName gives every parameterized
 * case its test name, and the PrintTo overloads make gtest show a failing case as its argument
 * list alone.
 */
#include "ctl/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shared/control_block.h"

namespace {

// argv holds c_str pointers into the strings of the by-value `args`, which outlive the
// parseCommandLine call; argc counts the program name too, so an empty `args` gives argc 1.
ParsedCommandLine parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"tq615ctl"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Turns one byte into a fragment gtest accepts in a test name: letters and digits stay as they
// are, seven punctuation marks get a word, and any other byte becomes 'x' plus two uppercase hex
// digits, so ',' (0x2C) gives "x2C".
std::string byteName(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    return std::string(1, static_cast<char>(c));
  }
  switch (c) {
    case '+':
      return "Plus";
    case '-':
      return "Dash";
    case '/':
      return "Slash";
    case '=':
      return "Eq";
    case ':':
      return "Colon";
    case '.':
      return "Dot";
    case '?':
      return "Query";
  }
  const char* const kHex = "0123456789ABCDEF";
  // The high nibble picks the first hex digit and the low nibble the second.
  return std::string{'x', kHex[c >> 4], kHex[c & 0xF]};
}

// A case's test name from its arguments, short and readable: letters and
// digits as they are, other bytes by name, a long run of one byte by its
// length ("9Times300"), and '_' between the arguments.
std::string argumentsName(const std::vector<std::string>& args) {
  // gtest refuses an empty parameter name, so the case without arguments needs a word of its own.
  if (args.empty()) return "NoArguments";
  constexpr std::size_t kLongRun = 6;
  std::string name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i > 0) name += '_';
    // An empty argument still adds a fragment, so {""} gets a name that is not empty.
    if (arg.empty()) name += "Empty";
    for (std::size_t at = 0; at < arg.size();) {
      std::size_t run = 1;
      while (at + run < arg.size() && arg[at + run] == arg[at]) ++run;
      // Runs of up to six bytes are spelled out byte by byte: "4386---" gives "4386DashDashDash",
      // while "438125" followed by 1000 '-' gives "438125DashTimes1000".
      if (run <= kLongRun) run = 1;
      name += byteName(static_cast<unsigned char>(arg[at]));
      if (run > 1) name += "Times" + std::to_string(run);
      // Skips the whole collapsed run, or one byte when the run was spelled out.
      at += run;
    }
  }
  return name;
}

// Name generator shared by all three suites; every case type must have an `args` member.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return argumentsName(info.param.args);
}

// Expected result of one argument list: frequency in kHz, or nullopt when none is set, and shift
// in Hz.
struct FrequencyCase {
  std::vector<std::string> args;
  std::optional<std::uint32_t> frequencyKhz;
  std::int32_t shiftHz;
};

// gtest finds this overload by argument-dependent lookup and prints only the arguments, not the
// expected values.
void PrintTo(const FrequencyCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.args);
}

class FrequencyTest : public testing::TestWithParam<FrequencyCase> {};

// Also checks that frequency arguments never set a mode.
TEST_P(FrequencyTest, ReadsKilohertzAndShift) {
  const ParsedCommandLine parsed = parse(GetParam().args);
  ASSERT_TRUE(parsed.request) << parsed.message;
  EXPECT_EQ(parsed.request->frequencyKhz, GetParam().frequencyKhz);
  EXPECT_EQ(parsed.request->shiftHz, GetParam().shiftHz);
  EXPECT_EQ(parsed.request->modeCode, std::nullopt);
}

// As the expectations show, frequencies are six kHz digits. Fewer digits are filled with zeros on
// the right ("44" gives 440000), digits past the sixth are ignored ("4381259" gives 438125), and
// reading stops at the first non-digit ("438.125" gives 438000). One, two and three signs give
// shifts of 1600000, 7600000 and 9400000 Hz.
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
        FrequencyCase{{"4=38"}, std::nullopt, 0}),
    caseName<FrequencyCase>);

struct ModeCase {
  std::vector<std::string> args;
  std::int32_t modeCode;
};

void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.args);
}

class ModeTest : public testing::TestWithParam<ModeCase> {};

// Only the first letter counts, after an optional '-' or '/', so "fm" gives FSK. The last mode
// argument wins, and a mode argument leaves the frequency unset.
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
                    ModeCase{{"a", "/P5", "p=99999999999999999999"}, ModeAfsk}),
    caseName<ModeCase>);

// A frequency argument and a mode argument both end up in the same request.
TEST(CommandLineTest, CombinesFrequencyAndMode) {
  const ParsedCommandLine parsed = parse({"438125+", "a"});
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(parsed.request->frequencyKhz, 438125u);
  EXPECT_EQ(parsed.request->shiftHz, 1600000);
  EXPECT_EQ(parsed.request->modeCode, ModeAfsk);
}

// The power letter is accepted in any of these forms, but it puts neither a frequency nor a mode
// into the request.
TEST(CommandLineTest, PowerLetterSetsNothing) {
  const ParsedCommandLine parsed = parse({"p", "/P5", "-p:3"});
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(parsed.request->frequencyKhz, std::nullopt);
  EXPECT_EQ(parsed.request->modeCode, std::nullopt);
}

// Reads all 1001 arguments, with no cap on their count: the last one, "a", decides the mode.
TEST(CommandLineTest, ManyArgumentsAllCount) {
  std::vector<std::string> args(1000, "t");
  args.push_back("a");
  const ParsedCommandLine parsed = parse(args);
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(parsed.request->modeCode, ModeAfsk);
}

struct UnknownOptionCase {
  std::vector<std::string> args;  // the last one is refused
};

void PrintTo(const UnknownOptionCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.args);
}

class UnknownOptionTest : public testing::TestWithParam<UnknownOptionCase> {};

// The refusal quotes the argument byte for byte and gives no request.
TEST_P(UnknownOptionTest, QuotesTheWholeArgument) {
  const ParsedCommandLine parsed = parse(GetParam().args);
  EXPECT_FALSE(parsed.request);
  EXPECT_EQ(parsed.message, "Unknown option \"" + GetParam().args.back() + "\"");
}

// Includes an empty argument, bare separators, a leading sign and a non-ASCII byte; of the
// help-like spellings, only exactly "--help" asks for help.
INSTANTIATE_TEST_SUITE_P(
    Rejected, UnknownOptionTest,
    testing::Values(UnknownOptionCase{{"-x"}}, UnknownOptionCase{{"438125", "a", "-x"}},
                    UnknownOptionCase{{"+438125"}}, UnknownOptionCase{{""}},
                    UnknownOptionCase{{"-"}}, UnknownOptionCase{{"/"}}, UnknownOptionCase{{"--"}},
                    UnknownOptionCase{{"=438"}}, UnknownOptionCase{{"h"}},
                    UnknownOptionCase{{"\xe0"}},
                    // Other tools' conventions mean nothing here, --help's other forms included.
                    UnknownOptionCase{{"--version"}}, UnknownOptionCase{{"-h"}},
                    UnknownOptionCase{{"/?"}}, UnknownOptionCase{{"--HELP"}},
                    UnknownOptionCase{{"/help"}}, UnknownOptionCase{{"-help"}},
                    UnknownOptionCase{{"--help=yes"}}, UnknownOptionCase{{"--he"}}),
    caseName<UnknownOptionCase>);

TEST(CommandLineTest, StopsAtTheFirstUnknownOption) {
  // Reading stops at "-x", so the next argument is never looked at; even "--help" then sets no
  // help flag.
  for (const char* next : {"-y", "--help"}) {
    SCOPED_TRACE(next);
    const ParsedCommandLine parsed = parse({"-x", next});
    EXPECT_EQ(parsed.message, "Unknown option \"-x\"");
    EXPECT_FALSE(parsed.help);
  }
}

TEST(CommandLineTest, HelpEndsTheReadingWithoutARequest) {
  // Help returns no request and no message, whether it comes first, after valid arguments or
  // before an unknown option.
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
