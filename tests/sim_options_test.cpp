/*
 * Checks parseSimOptions, which turns a command line into SimOptions or into an error message. The
 * cases cover the defaults, the two spellings of a valued option, band lists, the split at --, the
 * help and version flags, refused input with its message, and the edges of each numeric range.
 * Every case but the refusals goes through parsed, so a refusal shows up as a failed test with the
 * parser's own message.
 */
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records a failure that shows result.error when the parser refuses, then returns a default
// SimOptions so the caller's checks still run instead of reading an empty optional.
SimOptions parsed(const std::vector<std::string>& args) {
  const ParsedSimOptions result = parseSimOptions(args);
  EXPECT_TRUE(result.options.has_value()) << result.error;
  return result.options.value_or(SimOptions{});
}

TEST(SimOptionsTest, DefaultsPlayTheRadioAloneForEver) {
  const SimOptions options = parsed({});
  EXPECT_EQ(options.radio.latencyMs, 150);
  // Bands are held in hertz; --band takes kHz, so 144000 kHz becomes 144000000 here.
  EXPECT_EQ(options.radio.bands,
            (std::vector<Band>{{144000000, 148000000}, {430000000, 440000000}}));
  EXPECT_TRUE(options.radio.animated);
  EXPECT_FALSE(options.replace);
  EXPECT_FALSE(options.logFile);
  EXPECT_EQ(options.layout, kBlockVersion);
  EXPECT_EQ(options.size, 4096u);
  // An unset seconds is the "for ever" of the test name.
  EXPECT_FALSE(options.seconds);
  EXPECT_FALSE(options.help);
  EXPECT_FALSE(options.showVersion);
  EXPECT_TRUE(options.command.empty());
}

TEST(SimOptionsTest, TakesEachOptionWithItsValueApartOrAfterAnEqualsSign) {
  // Both lists spell the same settings, values as separate arguments or after '=', and must give
  // identical results; --static takes no value and turns animation off.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--latency", "40", "--static", "--replace", "--log", "sim.log",
                                 "--layout", "5", "--size", "100", "--seconds", "3"},
        std::vector<std::string>{"--latency=40", "--static", "--replace", "--log=sim.log",
                                 "--layout=5", "--size=100", "--seconds=3"}}) {
    const SimOptions options = parsed(args);
    EXPECT_EQ(options.radio.latencyMs, 40);
    EXPECT_FALSE(options.radio.animated);
    EXPECT_TRUE(options.replace);
    EXPECT_EQ(options.logFile, "sim.log");
    EXPECT_EQ(options.layout, 5);
    EXPECT_EQ(options.size, 100u);
    EXPECT_EQ(options.seconds, 3);
  }
}

TEST(SimOptionsTest, OwnBandsReplaceTheDefaultOnes) {
  // Giving any --band drops both defaults, and the bands keep the order they were given in.
  EXPECT_EQ(parsed({"--band", "50000-54000", "--band=144000-146000"}).radio.bands,
            (std::vector<Band>{{50000000, 54000000}, {144000000, 146000000}}));
  // 4294967 kHz times 1000 is 4294967000, the largest whole kHz below 2^32 = 4294967296 Hz;
  // 4294968 is refused further down.
  EXPECT_EQ(parsed({"--band", "4294967-4294967"}).radio.bands,
            (std::vector<Band>{{4294967000u, 4294967000u}}));
}

TEST(SimOptionsTest, EverythingAfterTheDoubleDashIsTheCommand) {
  // Only the arguments before the first -- are options, so latency keeps its 150; the rest, a
  // second -- included, is the command word for word.
  const SimOptions options = parsed({"--static", "--", "tq615ctl", "--latency", "--", "438125"});
  EXPECT_FALSE(options.radio.animated);
  EXPECT_EQ(options.radio.latencyMs, 150);
  EXPECT_EQ(options.command, (std::vector<std::string>{"tq615ctl", "--latency", "--", "438125"}));
}

TEST(SimOptionsTest, HelpIsAskedForEitherWay) {
  EXPECT_TRUE(parsed({"--help"}).help);
  EXPECT_TRUE(parsed({"-h"}).help);
}

TEST(SimOptionsTest, VersionAsksForTheProgramsOwnVersionNotTheLayouts) {
  const SimOptions options = parsed({"--version"});
  EXPECT_TRUE(options.showVersion);
  // --version must leave layout at its default rather than setting it.
  EXPECT_EQ(options.layout, kBlockVersion);
  EXPECT_TRUE(options.command.empty());
}

TEST(SimOptionsTest, RefusesWhatItCannotUseAndSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  for (const Case& c : {
           // Each expected error is only the start of the message, checked by rfind at position 0,
           // so text after it, such as the range for "-5", may vary.
           Case{{"--bogus"}, "unknown option \"--bogus\""},
           Case{{"-x"}, "unknown option \"-x\""},
           Case{{"438125"}, "unexpected argument \"438125\"; a command to run goes after --"},
           Case{{"--"}, "nothing follows --: name the command to run"},
           Case{{"--latency"}, "--latency needs a value"},
           Case{{"--static=1"}, "--static takes no value"},
           Case{{"--version=5"}, "--version takes no value"},
           Case{{"--version", "5"}, "unexpected argument \"5\"; a command to run goes after --"},
           Case{{"--layout"}, "--layout needs a value"},
           Case{{"--latency", "fast"},
                "--latency wants milliseconds from 0 to 60000, not \"fast\""},
           Case{{"--latency", "-5"}, "--latency wants milliseconds"},
           Case{{"--latency", "60001"}, "--latency wants milliseconds"},
           Case{{"--latency", "15ms"}, "--latency wants milliseconds"},
           Case{{"--latency="}, "--latency wants milliseconds"},
           Case{{"--band", "144000"}, "--band wants LOW-HIGH in kHz"},
           Case{{"--band", "148000-144000"}, "--band wants LOW-HIGH in kHz"},
           Case{{"--band", "144.0-148.0"}, "--band wants LOW-HIGH in kHz"},
           Case{{"--band", "0-4294968"}, "--band wants LOW-HIGH in kHz"},
           Case{{"--log="}, "--log needs a file name"},
           Case{{"--layout", "4.0"}, "--layout wants a whole number"},
           Case{{"--layout", "2147483648"}, "--layout wants a whole number"},
           Case{{"--size", "1048577"}, "--size wants bytes from 0 to 1048576"},
           Case{{"--seconds", "0"}, "--seconds wants seconds from 1"},
       }) {
    const ParsedSimOptions result = parseSimOptions(c.args);
    EXPECT_FALSE(result.options) << c.args.front();
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
  }
}

TEST(SimOptionsTest, AcceptsTheEdgesOfEachRange) {
  EXPECT_EQ(parsed({"--latency", "0"}).radio.latencyMs, 0);
  EXPECT_EQ(parsed({"--latency", "60000"}).radio.latencyMs, 60000);
  EXPECT_EQ(parsed({"--size", "0"}).size, 0u);
  // -2147483647 - 1 is the smallest int32 written without the literal 2147483648, which does not
  // fit an int; layout takes the whole signed 32-bit range.
  EXPECT_EQ(parsed({"--layout", "-2147483648"}).layout, -2147483647 - 1);
  EXPECT_EQ(parsed({"--seconds", "1"}).seconds, 1);
}

}  // namespace
