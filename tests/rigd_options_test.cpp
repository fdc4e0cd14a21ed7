/*
 * Checks parseRigdOptions, which turns a list of argument strings into either RigdOptions or an
 * error text. The tests cover the defaults, the three ways to spell a value, repeated options,
 * help and version, and refusals. Tests that expect success go through parsed. The refusal test
 * reads ParsedRigdOptions directly, since there options stays empty.
 */
#include "rigd/rigd_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Expects success: options holds a value and error is empty. On failure the EXPECTs print the
// error, and a default RigdOptions is returned, so the caller's own checks still run instead of
// reading an empty optional.
RigdOptions parsed(const std::vector<std::string>& args) {
  const ParsedRigdOptions result = parseRigdOptions(args);
  EXPECT_TRUE(result.options.has_value()) << result.error;
  EXPECT_EQ(result.error, "");
  return result.options.value_or(RigdOptions{});
}

// Rebuilds a command line for failure messages, putting one space only between arguments. For
// {"-t", "4533"} it gives "-t 4533", and for an empty list it gives an empty string.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

TEST(RigdOptionsTest, DefaultsListenOnLoopbackAtRigctldsPort) {
  const RigdOptions options = parsed({});
  EXPECT_EQ(options.address, "127.0.0.1");
  EXPECT_EQ(options.port, 4532);
  EXPECT_EQ(options.verbosity, 0);
  EXPECT_FALSE(options.help);
  EXPECT_FALSE(options.showVersion);
}

// A value may be the next argument, glued to a short option (-t1), or after "=" in a long one
// (--port=65535). For a repeated option the later one wins: "-t 4533 --port=4534" gives 4534.
TEST(RigdOptionsTest, TakesEachValueAttachedApartOrAfterAnEqualsSign) {
  struct Case {
    std::vector<std::string> args;
    std::string address;
    std::uint16_t port;
  };
  // Each case also checks that verbosity stays 0, so none of these spellings is mistaken for -v.
  // "--listen-addr=a=b" shows the split happens at the first "=" only.
  for (const Case& c : {
           Case{{"-T", "0.0.0.0"}, "0.0.0.0", 4532},
           Case{{"-T::"}, "::", 4532},
           Case{{"--listen-addr=::1"}, "::1", 4532},
           Case{{"--listen-addr", "192.0.2.1"}, "192.0.2.1", 4532},
           Case{{"-t", "4533"}, "127.0.0.1", 4533},
           Case{{"-t1"}, "127.0.0.1", 1},
           Case{{"--port=65535"}, "127.0.0.1", 65535},
           Case{{"--port", "20000"}, "127.0.0.1", 20000},
           Case{{"-t", "4533", "-T", "::1"}, "::1", 4533},
           Case{{"-t", "4533", "--port=4534"}, "127.0.0.1", 4534},
           // A value is taken as it comes, even one that looks like an option.
           Case{{"-T", "-v"}, "-v", 4532},
           Case{{"--listen-addr=a=b"}, "a=b", 4532},
       }) {
    const RigdOptions options = parsed(c.args);
    EXPECT_EQ(options.address, c.address) << joined(c.args);
    EXPECT_EQ(options.port, c.port) << joined(c.args);
    EXPECT_EQ(options.verbosity, 0) << joined(c.args);
  }
}

// setTimeoutMs is 800 when not given. It takes the separate and the "=" form, and the first case
// shows it mixes with -t.
TEST(RigdOptionsTest, TakesTheSetTimeout) {
  EXPECT_EQ(parsed({}).setTimeoutMs, 800);
  EXPECT_EQ(parsed({"--set-timeout", "3000", "-t", "4533"}).setTimeoutMs, 3000);
  EXPECT_EQ(parsed({"--set-timeout=60000"}).setTimeoutMs, 60000);
}

// Each "v" letter, bundled or not, and each --verbose adds one.
TEST(RigdOptionsTest, EachVerboseCounts) {
  struct Case {
    std::vector<std::string> args;
    int verbosity;
  };
  // In the last case -vvv, --verbose and -v make 3+1+1 = 5; the -t 4533 between them neither
  // resets nor breaks the count.
  for (const Case& c : {
           Case{{"-v"}, 1},
           Case{{"--verbose"}, 1},
           Case{{"-vv"}, 2},
           Case{{"-v", "-v"}, 2},
           Case{{"-vvv", "--verbose", "-t", "4533", "-v"}, 5},
       }) {
    EXPECT_EQ(parsed(c.args).verbosity, c.verbosity) << joined(c.args);
  }
}

// Each of help and showVersion is set only by its own option, in short or long form. Neither
// implies the other.
TEST(RigdOptionsTest, HelpAndVersionAreAskedForEitherWay) {
  EXPECT_TRUE(parsed({"-h"}).help);
  EXPECT_TRUE(parsed({"--help"}).help);
  EXPECT_FALSE(parsed({"--help"}).showVersion);
  EXPECT_TRUE(parsed({"-V"}).showVersion);
  EXPECT_TRUE(parsed({"--version"}).showVersion);
  EXPECT_FALSE(parsed({"--version"}).help);
  // -V is the version, -v the log: one letter's case apart.
  EXPECT_EQ(parsed({"-V"}).verbosity, 0);
}

// Every refusal leaves options empty and gives an error that starts with the listed prefix and
// stays on one line. The cases cover ports outside 1..65535, ports with a sign, space, trailing
// text or overflow, missing and empty values, unknown or wrongly cased long names, a bare
// argument, values given to flags, and a timeout below 10 ms.
TEST(RigdOptionsTest, RefusesWhatItCannotUseNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  for (const Case& c : {
           Case{{"-t", "0"}, "option \"-t\" wants a port from 1 to 65535, not \"0\""},
           Case{{"--port", "65536"}, "option \"--port\" wants a port from 1 to 65535"},
           Case{{"--port=abc"}, "option \"--port\" wants a port from 1 to 65535, not \"abc\""},
           Case{{"-t-1"}, "option \"-t\" wants a port"},
           Case{{"-t", "4532x"}, "option \"-t\" wants a port"},
           Case{{"-t", " 4532"}, "option \"-t\" wants a port"},
           Case{{"-t", "+4532"}, "option \"-t\" wants a port"},
           Case{{"-t", "99999999999"}, "option \"-t\" wants a port"},
           Case{{"--port="}, "option \"--port\" wants a port"},
           Case{{"-t"}, "option \"-t\" needs a value"},
           Case{{"--port"}, "option \"--port\" needs a value"},
           Case{{"-T"}, "option \"-T\" needs a value"},
           Case{{"-t", "4533", "--listen-addr"}, "option \"--listen-addr\" needs a value"},
           Case{{"--listen-addr="}, "option \"--listen-addr\" needs an address"},
           Case{{"-T", ""}, "option \"-T\" needs an address"},
           Case{{"-x"}, "unknown option \"-x\""},
           Case{{"--bogus"}, "unknown option \"--bogus\""},
           Case{{"--bogus=1"}, "unknown option \"--bogus=1\""},
           Case{{"--port4532"}, "unknown option \"--port4532\""},
           Case{{"--Port=4532"}, "unknown option \"--Port=4532\""},
           Case{{"-"}, "unknown option \"-\""},
           Case{{"4532"}, "unexpected argument \"4532\""},
           Case{{"-v", "localhost"}, "unexpected argument \"localhost\""},
           Case{{"--help=yes"}, "option \"--help\" takes no value"},
           Case{{"--verbose=2"}, "option \"--verbose\" takes no value"},
           Case{{"-h1"}, "option \"-h\" takes no value"},
           Case{{"-vx"}, "option \"-v\" takes no value"},
           Case{{"--set-timeout", "9"}, "option \"--set-timeout\" wants milliseconds from 10"},
           Case{{"--set-timeout"}, "option \"--set-timeout\" needs a value"},
       }) {
    const ParsedRigdOptions result = parseRigdOptions(c.args);
    EXPECT_FALSE(result.options) << joined(c.args);
    // rfind(c.error, 0) is 0 only when error begins with c.error. So the listed texts are
    // prefixes, and any tail after them, such as the echoed value, may vary.
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << joined(c.args) << ": " << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
  }
}

}  // namespace
