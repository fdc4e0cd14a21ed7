/*
 * Unit tests for the gate's free functions and for WebGate. The free functions cover loopback
 * recognition, the rule for listening beyond loopback, whole-secret comparison, and reading and
 * writing token files. WebGate is built from WebSettings and a function that makes session ids.
 * The session test passes one that counts up, so the ids are known in advance ("id0", "id1", ...).
 * Every time is passed in by the caller as an integer, so the session and strike tables are driven
 * without any clock.
 */
#include "web/web_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Thirty-two hexadecimal digits, the fewest readToken accepts: the 31-digit case below is refused.
WebSettings tokenSettings() {
  WebSettings settings;
  settings.token = "0123456789abcdef0123456789abcdef";
  return settings;
}

// All of 127/8 counts, and so do ::1 with brackets and a port and the IPv4-mapped
// ::ffff:127.0.0.1. The wildcards, private and link-local addresses, 127 appearing elsewhere than
// the first octet, and names do not, even a name that begins with a loopback address.
TEST(WebGateTest, TellsLoopbackAddressesFromOthers) {
  struct Case {
    std::string address;
    bool loopback;
  };
  for (const Case& c : {
           Case{"127.0.0.1", true}, Case{"127.0.0.2", true}, Case{"127.255.255.254", true},
           Case{"::1", true}, Case{"[::1]:8615", true}, Case{"::ffff:127.0.0.1", true},
           Case{"0.0.0.0", false}, Case{"::", false}, Case{"192.168.1.5", false},
           Case{"10.127.0.1", false}, Case{"::ffff:192.168.1.5", false}, Case{"fe80::1", false},
           Case{"127.0.0.1.example.org", false},
           Case{"localhost", false},  // a name, not an address
       }) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(isLoopbackAddress(c.address), c.loopback);
  }
}

// A refusal comes only when some address is not loopback and there is neither a token nor
// read-only mode. A single outside address among loopback ones is enough, as in the second case.
// Every refusal mentions --token-file.
TEST(WebGateTest, ListensBeyondLoopbackOnlyWithATokenOrReadOnly) {
  struct Case {
    std::vector<std::string> addresses;
    bool token;
    bool readOnly;
    bool refused;
  };
  for (const Case& c : {
           Case{{"127.0.0.1", "::1"}, false, false, false},
           Case{{"127.0.0.1", "192.168.1.5"}, false, false, true},
           Case{{"0.0.0.0"}, false, false, true},
           Case{{"::"}, false, false, true},
           Case{{"0.0.0.0"}, true, false, false},
           Case{{"0.0.0.0"}, false, true, false},
       }) {
    const std::optional<std::string> refusal = listenRefusal(c.addresses, c.token, c.readOnly);
    // The last address is traced because it is the one that decides the mixed case.
    EXPECT_EQ(refusal.has_value(), c.refused) << c.addresses.back();
    if (refusal) {
      EXPECT_NE(refusal->find("--token-file"), std::string::npos) << *refusal;
    }
  }
}

// With anyAddress set, any IP literal passes as Host, with or without a port and bracketed for
// IPv6, and so does a configured name. Other names fail, as do names that merely begin with an
// address, the incomplete "1.2.3" and empty brackets.
TEST(WebGateTest, OnEveryAddressTakesAnyAddressAsHostButNoOtherName) {
  WebSettings settings;
  settings.hostNames = {"localhost", "0.0.0.0"};
  settings.anyAddress = true;
  const WebGate gate(settings, [] { return std::string(); });
  for (const char* host : {"192.168.1.5:8615", "[fd00::5]:8615", "10.0.0.1", "localhost"}) {
    EXPECT_TRUE(gate.knownHost(host)) << host;
  }
  for (const char* host : {"evil.example.org", "192.168.1.5.evil.example.org", "1.2.3", "[]"}) {
    EXPECT_FALSE(gate.knownHost(host)) << host;
  }
}

// True only for the same length and the same bytes: a prefix, a repetition or an empty string on
// either side fails.
TEST(WebGateTest, ComparesSecretsWhole) {
  EXPECT_TRUE(sameSecret("abc", "abc"));
  EXPECT_FALSE(sameSecret("abd", "abc"));
  EXPECT_FALSE(sameSecret("ab", "abc"));
  EXPECT_FALSE(sameSecret("abcabc", "abc"));  // a repetition is no match
  EXPECT_FALSE(sameSecret("", "abc"));
  EXPECT_FALSE(sameSecret("abc", ""));
  // Without a token no token is right, not even an empty one.
  const WebGate open(WebSettings{}, [] { return std::string(); });
  EXPECT_FALSE(open.rightToken(""));
}

// A token is one run of hexadecimal digits, at least 32 of them, in either case, with whitespace
// around it. The case is kept as written. A second run, a non-hex character, an empty text or 1025
// digits is refused.
TEST(WebGateTest, ReadsATokenFileOf128BitsOrMore) {
  struct Case {
    std::string text;
    std::optional<std::string> token;
  };
  const std::string digits32 = "0123456789abcdef0123456789ABCDEF";
  for (const Case& c : {
           Case{digits32, digits32},
           Case{digits32 + "\n", digits32},
           Case{"  " + digits32 + "\r\n", digits32},
           Case{digits32.substr(1), std::nullopt},
           Case{digits32 + "g", std::nullopt},
           Case{digits32 + " " + digits32, std::nullopt},
           Case{digits32 + "\n" + digits32, std::nullopt},
           Case{"", std::nullopt},
           Case{std::string(1025, 'a'), std::nullopt},
           Case{"correct horse battery staple and more words", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(readToken(c.text, error), c.token);
    // The error is filled in exactly when no token comes back.
    EXPECT_EQ(error.empty(), c.token.has_value());
  }
  // tokenText writes the bytes as lowercase hex followed by a newline. Thirty-two bytes of 0xA5
  // give "a5" repeated 32 times, 64 digits plus "\n", and readToken takes that text back.
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "a5";
  const std::string written = tokenText(std::string(32, '\xA5'));
  EXPECT_EQ(written, hex + "\n");
  std::string error;
  EXPECT_TRUE(readToken(written, error).has_value());
}

// Sessions opened at times 0 up to kMaxSessions-1 fill the table. Using id0 at time 1000 leaves
// id1 as the oldest, so the session opened at 2000 pushes id1 out while the count stays at
// kMaxSessions.
TEST(WebGateTest, KeepsABoundedNumberOfSessionsDroppingTheLeastRecentlyUsed) {
  int made = 0;
  WebGate gate(tokenSettings(), [&made] { return "id" + std::to_string(made++); });
  const std::string first = gate.openSession(0);
  for (std::size_t i = 1; i < kMaxSessions; ++i) gate.openSession(static_cast<std::int64_t>(i));
  EXPECT_TRUE(gate.useSession(first, 1000));  // now the most recently used
  gate.openSession(2000);
  EXPECT_EQ(gate.sessions(), kMaxSessions);
  EXPECT_TRUE(gate.useSession(first, 2001));
  EXPECT_FALSE(gate.useSession("id1", 2002));  // the least recently used went
  EXPECT_TRUE(gate.useSession("id2", 2003));
}

// Three times kMaxStrikeEntries distinct addresses still leave at most kMaxStrikeEntries entries.
// After that, strikes exactly one window apart each return false, and the address is not throttled
// at the end.
TEST(WebGateTest, RemembersABoundedNumberOfAddressesAndForgivesInTime) {
  WebGate gate(tokenSettings(), [] { return std::string(); });
  for (std::size_t i = 0; i < 3 * kMaxStrikeEntries; ++i) {
    gate.strike("192.0.2." + std::to_string(i), static_cast<std::int64_t>(i));
  }
  EXPECT_LE(gate.strikeEntries(), kMaxStrikeEntries);
  // Strikes spread wider than the window never add up.
  for (int i = 0; i < 3 * kStrikesAllowed; ++i) {
    EXPECT_FALSE(gate.strike("198.51.100.1", i * kStrikeWindowMs));
  }
  EXPECT_FALSE(gate.throttled("198.51.100.1", 3 * kStrikesAllowed * kStrikeWindowMs));
}

}  // namespace
