/*
 * Checks parseCatOptions against tables of argument lists, one table per test. Accepted lists must
 * yield the device, the pty flag, the speed, the verbosity and the set timeout. Help and version
 * must be accepted without any device. Refused lists must give no options and a one-line error
 * that names what is wrong.
 */
#include "cat/cat_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Joins the arguments with single spaces so that a failing case can be named; the first argument
// gets no leading space, so {"-s", "4800"} becomes "-s 4800".
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

TEST(CatOptionsTest, TakesOneLineItsSpeedAndVerbosityInAnyOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string device;
    bool pty;
    int speed;
    int verbosity;
  };
  // Speed defaults to 9600 when none is given. Each 'v' counts toward verbosity, so "-vv" plus
  // "-v" gives 3. A value after "--pty=" keeps any later '=' in it.
  for (const Case& c : {
           Case{{"/dev/ttyUSB0"}, "/dev/ttyUSB0", false, 9600, 0},
           Case{{"COM5", "-s", "4800"}, "COM5", false, 4800, 0},
           Case{{"-s115200", "\\\\.\\COM12"}, "\\\\.\\COM12", false, 115200, 0},
           Case{{"--speed=57600", "-vv", "/dev/pts/3", "-v"}, "/dev/pts/3", false, 57600, 3},
           Case{{"--pty", "cat-link"}, "cat-link", true, 9600, 0},
           Case{{"--verbose", "--pty=/tmp/a=b"}, "/tmp/a=b", true, 9600, 1},
           // A pseudo-terminal takes any speed, so one given is no error.
           Case{{"--pty", "x", "-s", "1200"}, "x", true, 1200, 0},
           // After "--" a device may start with a dash.
           Case{{"-v", "--", "-odd"}, "-odd", false, 9600, 1},
           Case{{"-"}, "-", false, 9600, 0},
       }) {
    // Labels every failure inside this loop body with the case's arguments.
    SCOPED_TRACE(joined(c.args));
    const ParsedCatOptions parsed = parseCatOptions(c.args);
    // ASSERT ends this case when parsing failed, because the checks below dereference options; the
    // streamed error shows the reason.
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->device, c.device);
    EXPECT_EQ(parsed.options->pty, c.pty);
    EXPECT_EQ(parsed.options->speed, c.speed);
    EXPECT_EQ(parsed.options->verbosity, c.verbosity);
    // None of these lists asks for help or version, so both flags must stay false.
    EXPECT_FALSE(parsed.options->help || parsed.options->showVersion);
  }
}

// As the bridge's: 800 ms unless given, from 10 ms to a minute.
TEST(CatOptionsTest, TakesTheSetTimeoutAsTheBridgeDoes) {
  struct Case {
    std::vector<std::string> args;
    int setTimeoutMs;
  };
  for (const Case& c : {
           // When the option is given twice, the later value wins: 50 followed by 70 gives 70.
           Case{{"COM5"}, 800},
           Case{{"COM5", "--set-timeout", "2000"}, 2000},
           Case{{"--set-timeout=10", "--pty", "x"}, 10},
           Case{{"--set-timeout", "60000", "COM5", "-v"}, 60000},
           Case{{"--set-timeout", "50", "--set-timeout=70", "COM5"}, 70},
       }) {
    SCOPED_TRACE(joined(c.args));
    const ParsedCatOptions parsed = parseCatOptions(c.args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->setTimeoutMs, c.setTimeoutMs);
  }
  // Values below 10 or above 60000, a unit suffix and an empty value after '=' all get the range
  // message.
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"COM5", "--set-timeout", "9"},
           {"COM5", "--set-timeout=60001"},
           {"COM5", "--set-timeout", "1s"},
           {"COM5", "--set-timeout="},
       }) {
    const ParsedCatOptions parsed = parseCatOptions(args);
    EXPECT_FALSE(parsed.options) << joined(args);
    EXPECT_NE(parsed.error.find("wants milliseconds from 10 to 60000"), std::string::npos)
        << parsed.error;
  }
  // A missing value is reported by naming the option, not by quoting the range.
  const ParsedCatOptions missing = parseCatOptions({"COM5", "--set-timeout"});
  EXPECT_EQ(missing.error, "option \"--set-timeout\" needs a value");
}

TEST(CatOptionsTest, HelpAndVersionNeedNoLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help"}, {"-V"}, {"--version", "-s", "9600"}}) {
    const ParsedCatOptions parsed = parseCatOptions(args);
    ASSERT_TRUE(parsed.options) << joined(args) << ": " << parsed.error;
    EXPECT_TRUE(parsed.options->help || parsed.options->showVersion) << joined(args);
  }
}

TEST(CatOptionsTest, RefusesWithOneLineNamingWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  // Each case holds only a fragment expected in the error, so the rest of the wording can change
  // freely.
  for (const Case& c : {
           Case{{}, "no line to serve"},
           Case{{"-v"}, "no line to serve"},
           Case{{"/dev/ttyS0", "/dev/ttyS1"}, "\"/dev/ttyS1\""},
           Case{{"/dev/ttyS0", "--pty", "x"}, "--pty together"},
           Case{{"--pty", "x", "--pty", "y"}, "given twice"},
           Case{{"--pty"}, "\"--pty\" needs a value"},
           Case{{"--pty="}, "needs a path"},
           Case{{"-s"}, "\"-s\" needs a value"},
           Case{{"COM1", "-s", "9601"}, "not \"9601\""},
           Case{{"COM1", "--speed=fast"}, "not \"fast\""},
           Case{{"COM1", "-s", "300"}, "not \"300\""},
           Case{{"COM1", "-s", "9600x"}, "not \"9600x\""},
           Case{{"COM1", "--bogus"}, "unknown option \"--bogus\""},
           Case{{"COM1", "-x"}, "unknown option \"-x\""},
           Case{{"COM1", "--help=yes"}, "takes no value"},
       }) {
    SCOPED_TRACE(joined(c.args));
    const ParsedCatOptions parsed = parseCatOptions(c.args);
    EXPECT_FALSE(parsed.options);
    EXPECT_NE(parsed.error.find(c.named), std::string::npos) << parsed.error;
    // Every error must fit on one line, so it must contain no newline.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
  }
}

}  // namespace
