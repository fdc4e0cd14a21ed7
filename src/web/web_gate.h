// Who may do what over tq615web: the names it answers to, the origins that
// may change the radio, the token, its sessions and the throttle of wrong
// tokens. Plain data with the time passed in; the random ids come from the
// caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WebSettings {
  // Empty: no token; everyone who reaches the program may use it.
  std::string token;
  bool readOnly = false;
  // The names a request's Host may give: the addresses listened on (IPv6
  // without brackets), localhost and --host-name's, in lower case.
  std::vector<std::string> hostNames;
  // Listening on every address: any address written as such is one of ours.
  bool anyAddress = false;
  // --allow-origin's, as scheme://host[:port] in lower case.
  std::vector<std::string> allowOrigins;
};

// Wrong tokens from one address within kStrikeWindowMs: past this many it
// is answered 429 for kStrikeOutMs.
inline constexpr int kStrikesAllowed = 5;
inline constexpr std::int64_t kStrikeWindowMs = 60000;
inline constexpr std::int64_t kStrikeOutMs = 60000;
// Addresses the throttle remembers at most; the stalest go first.
inline constexpr std::size_t kMaxStrikeEntries = 1024;
// Sessions at once, and how long one lasts unused; the least recently used
// goes first.
inline constexpr std::size_t kMaxSessions = 64;
inline constexpr std::int64_t kSessionIdleMs = 12LL * 3600 * 1000;
inline constexpr std::string_view kSessionCookie = "tq615web_session";

class WebGate {
 public:
  // `newId` gives a fresh, unguessable session id each call.
  WebGate(WebSettings settings, std::function<std::string()> newId)
      : settings_(std::move(settings)), newId_(std::move(newId)) {}

  const WebSettings& settings() const { return settings_; }
  bool tokenRequired() const { return !settings_.token.empty(); }

  // Whether `host` (a Host header) names this program.
  bool knownHost(std::string_view host) const;
  // Whether `origin` may change the radio through a request to `host`: the
  // page's own, or one of --allow-origin's.
  bool sameOrAllowedOrigin(std::string_view origin, std::string_view host) const;
  bool allowedCrossOrigin(std::string_view origin) const;

  // Whether `address` is refused for its wrong tokens now.
  bool throttled(const std::string& address, std::int64_t nowMs);
  // A wrong token from `address`; true when that makes it throttled.
  bool strike(const std::string& address, std::int64_t nowMs);

  // Whether `given` is the token, in a time that does not tell how much of it matched.
  bool rightToken(std::string_view given) const;

  // A new session; its id.
  std::string openSession(std::int64_t nowMs);
  // Whether the session `id` is one, and keeps it from expiring.
  bool useSession(const std::string& id, std::int64_t nowMs);
  std::size_t sessions() const { return sessions_.size(); }
  std::size_t strikeEntries() const { return strikes_.size(); }

 private:
  struct Strikes {
    std::int64_t firstMs = 0;  // of the window counted
    int count = 0;
    std::int64_t outUntilMs = 0;
  };

  WebSettings settings_;
  std::function<std::string()> newId_;
  std::map<std::string, Strikes> strikes_;
  std::map<std::string, std::int64_t> sessions_;  // id -> last used
};

// `a` and `b` equal, in a time that depends on the length of `a` alone.
bool sameSecret(std::string_view a, std::string_view b);

// The host of a Host header or an address, lower case, without port or
// brackets: "[::1]:8615" -> "::1", "Example.org:80" -> "example.org".
std::string hostOnly(std::string_view host);

// Whether `address` (an IP address as text) is on the loopback interface.
bool isLoopbackAddress(std::string_view address);

// Why the program may not listen on `addresses` as it was asked, or nothing:
// any address beyond loopback needs a token, or --read-only.
std::optional<std::string> listenRefusal(const std::vector<std::string>& addresses, bool withToken,
                                         bool readOnly);

// The secret of a token file's text: at least 32 hexadecimal digits (128
// bits), alone on its line. None, with why in `error`, for anything else.
inline constexpr std::size_t kMinTokenDigits = 32;
inline constexpr std::size_t kMaxTokenDigits = 1024;
std::optional<std::string> readToken(std::string_view text, std::string& error);
// A token file's text for `bytes` of randomness.
std::string tokenText(std::string_view bytes);
// Random bytes as lower-case hexadecimal digits.
std::string hexDigits(std::string_view bytes);
