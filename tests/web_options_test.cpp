/*
 * Tests for parseWebOptions and readListenAddress. They cover short and long option forms, values
 * given with "=", as the next argument or attached to -l, and the lowercasing of host names and
 * origins. They also check the defaults, and that every refusal names the option or argument at
 * fault.
 */
#include "web/web_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// "--listen=[::1]" has no port and gets kDefaultWebPort; the third entry shows the default is
// 8615. Names and origins come back lowercased, and the origin loses its trailing slash. "-vv"
// counts as verbosity 2.
TEST(WebOptionsTest, ReadsEachOption) {
  const ParsedWebOptions parsed =
      parseWebOptions({"-l", "0.0.0.0:8080", "--listen=[::1]", "-l::1", "--token-file", "t",
                       "--read-only", "--host-name", "Radio.Example.org",
                       "--allow-origin=https://Dash.example.org/", "--set-timeout", "1500", "-vv"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const WebOptions& options = *parsed.options;
  EXPECT_EQ(options.listen, (std::vector<ListenAddress>{
                                {"0.0.0.0", 8080}, {"::1", kDefaultWebPort}, {"::1", 8615}}));
  EXPECT_EQ(options.tokenFile, "t");
  EXPECT_TRUE(options.readOnly);
  EXPECT_EQ(options.hostNames, std::vector<std::string>{"radio.example.org"});
  EXPECT_EQ(options.allowOrigins, std::vector<std::string>{"https://dash.example.org"});
  EXPECT_EQ(options.setTimeoutMs, 1500);
  EXPECT_EQ(options.verbosity, 2);

  // With no arguments there is no listen address, no token file, and a set timeout of 800 ms.
  const ParsedWebOptions defaults = parseWebOptions({});
  ASSERT_TRUE(defaults.options);
  EXPECT_TRUE(defaults.options->listen.empty());
  EXPECT_EQ(defaults.options->setTimeoutMs, 800);
  EXPECT_FALSE(defaults.options->tokenFile);
}

// The port defaults to 8615, and 0 to 65535 are accepted. A bare "::" also gets the default port.
// IPv6 needs brackets before ":port". An empty, non-numeric or out-of-range port, an unclosed
// bracket, or an empty host is refused.
TEST(WebOptionsTest, ReadsListenAddresses) {
  struct Case {
    std::string text;
    std::optional<ListenAddress> address;
  };
  for (const Case& c : {
           Case{"127.0.0.1", ListenAddress{"127.0.0.1", 8615}},
           Case{"127.0.0.1:0", ListenAddress{"127.0.0.1", 0}},
           Case{"localhost:65535", ListenAddress{"localhost", 65535}},
           Case{"[fe80::1]:80", ListenAddress{"fe80::1", 80}},
           Case{"::", ListenAddress{"::", 8615}},
           Case{"127.0.0.1:", std::nullopt},
           Case{"127.0.0.1:65536", std::nullopt},
           Case{"127.0.0.1:http", std::nullopt},
           Case{"[::1", std::nullopt},
           Case{"[::1]8615", std::nullopt},
           Case{"[::1]:", std::nullopt},
           Case{":8615", std::nullopt},
           Case{"", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readListenAddress(c.text), c.address);
  }
}

// Each error must contain the given text. The set timeout must lie between 10 and 60000, origins
// must be http(s) with no path (not "*" or "null"), and --new-token must stand alone.
TEST(WebOptionsTest, RefusesWhatItCannotUseSayingWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  for (const Case& c : {
           Case{{"-l"}, "\"-l\" needs a value"},
           Case{{"-l", "1.2.3.4:x"}, "\"-l\""},
           Case{{"--set-timeout", "5"}, "from 10 to 60000"},
           Case{{"--set-timeout=60001"}, "from 10 to 60000"},
           Case{{"--allow-origin", "*"}, "\"--allow-origin\""},
           Case{{"--allow-origin", "null"}, "\"--allow-origin\""},
           Case{{"--allow-origin", "https://a.example/path"}, "\"--allow-origin\""},
           Case{{"--allow-origin", "ftp://a.example"}, "\"--allow-origin\""},
           Case{{"--host-name", "a b"}, "\"--host-name\""},
           Case{{"--read-only=yes"}, "takes no value"},
           Case{{"--token-file="}, "needs a file"},
           Case{{"--new-token", "f", "--token-file", "g"}, "alone"},
           Case{{"--port", "1"}, "unknown option \"--port\""},
           Case{{"serve"}, "unexpected argument \"serve\""},
           Case{{"-h=1"}, "takes no value"},
       }) {
    SCOPED_TRACE(c.args.front());
    const ParsedWebOptions parsed = parseWebOptions(c.args);
    EXPECT_FALSE(parsed.options);
    EXPECT_NE(parsed.error.find(c.named), std::string::npos) << parsed.error;
  }
}

}  // namespace
