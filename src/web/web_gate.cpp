/*
 * Implements WebGate's checks along with free helpers for hosts, loopback addresses, the refusal
 * to listen publicly without a token, and token files. Host and Origin matching lowercase the
 * input and compare it with the gate's settings. Wrong tokens are counted per address in strikes_,
 * and logins live in sessions_ with a sliding idle timeout; both maps are capped by evicting the
 * oldest entry. Callers are expected to check throttled before rightToken and call strike after a
 * wrong token, as web_api does.
 */
#include "web/web_gate.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Dotted-quad IPv4, each part 0 to 255.
bool isIpv4(std::string_view text) {
  int parts = 0;
  while (true) {
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop == text.data() || value > 255) return false;
    ++parts;
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
    if (text.empty()) return parts == 4;
    if (text.front() != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

// An IPv6 address as a Host gives it: hexadecimal digits, colons and the
// dots of an embedded IPv4.
bool isIpv6(std::string_view text) {
  return text.find(':') != std::string_view::npos &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
         });
}

}  // namespace

// "[::1]:8080" gives "::1", and a missing ']' keeps the rest of the text. "Example.com.:8080"
// gives "example.com". A bare "::1" has two colons, so it is left whole.
std::string hostOnly(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    return lowered(host.substr(1, close == std::string_view::npos ? host.npos : close - 1));
  }
  // A bare IPv6 address has colons of its own; a port follows the last of one colon.
  if (std::count(host.begin(), host.end(), ':') == 1) host = host.substr(0, host.find(':'));
  if (host.ends_with('.')) host.remove_suffix(1);
  return lowered(host);
}

// Recognises 127.x.x.x, its IPv4-mapped form "::ffff:127.x.x.x", and ::1 in the short or fully
// written form. Other spellings of ::1 do not count as loopback.
bool isLoopbackAddress(std::string_view address) {
  const std::string host = hostOnly(address);
  if (isIpv4(host)) return host.starts_with("127.");
  if (host.starts_with("::ffff:"))
    return isIpv4(host.substr(7)) && host.substr(7).starts_with("127.");
  return host == "::1" || host == "0:0:0:0:0:0:0:1";
}

// The message names the first non-loopback address. With a token, read-only mode or an empty list,
// there is no refusal.
std::optional<std::string> listenRefusal(const std::vector<std::string>& addresses, bool withToken,
                                         bool readOnly) {
  if (withToken || readOnly) return std::nullopt;
  for (const std::string& address : addresses) {
    if (isLoopbackAddress(address)) continue;
    return "will not listen on " + address +
           ", beyond this machine, without a token: give --token-file FILE (tq615web "
           "--new-token FILE writes one), or --read-only to serve the radio unchangeable";
  }
  return std::nullopt;
}

// With anyAddress set, any IP literal passes. Names must appear in hostNames exactly as the
// lowered, port-free form.
bool WebGate::knownHost(std::string_view host) const {
  const std::string name = hostOnly(host);
  if (name.empty()) return false;
  if (settings_.anyAddress && (isIpv4(name) || isIpv6(name))) return true;
  return std::find(settings_.hostNames.begin(), settings_.hostNames.end(), name) !=
         settings_.hostNames.end();
}

// The origin is lowered before an exact compare, scheme and port included, so an allowOrigins
// entry containing capitals can never match.
bool WebGate::allowedCrossOrigin(std::string_view origin) const {
  std::string wanted = lowered(origin);
  return std::find(settings_.allowOrigins.begin(), settings_.allowOrigins.end(), wanted) !=
         settings_.allowOrigins.end();
}

bool WebGate::sameOrAllowedOrigin(std::string_view origin, std::string_view host) const {
  // Behind a proxy with TLS the page's own origin is https, with the same host.
  const std::string own = lowered(host);
  const std::string given = lowered(origin);
  if (!own.empty() && (given == "http://" + own || given == "https://" + own)) return true;
  return allowedCrossOrigin(origin);
}

// True only while the strike-out lasts. Once it has ended, or once the window since the first
// strike has passed, the entry is dropped so counting starts fresh.
bool WebGate::throttled(const std::string& address, std::int64_t nowMs) {
  const auto found = strikes_.find(address);
  if (found == strikes_.end()) return false;
  if (found->second.outUntilMs > nowMs) return true;
  if (found->second.outUntilMs != 0 || nowMs - found->second.firstMs >= kStrikeWindowMs) {
    strikes_.erase(found);
  }
  return false;
}

bool WebGate::strike(const std::string& address, std::int64_t nowMs) {
  // A new address on a full table first prunes entries that are neither struck out nor still
  // inside their window. If that frees nothing, the entry with the oldest firstMs is evicted.
  if (!strikes_.contains(address) && strikes_.size() >= kMaxStrikeEntries) {
    // Forget what no longer counts, else the address struck out longest ago.
    std::erase_if(strikes_, [nowMs](const auto& entry) {
      return entry.second.outUntilMs <= nowMs && nowMs - entry.second.firstMs >= kStrikeWindowMs;
    });
    if (strikes_.size() >= kMaxStrikeEntries) {
      strikes_.erase(std::min_element(
          strikes_.begin(), strikes_.end(),
          [](const auto& a, const auto& b) { return a.second.firstMs < b.second.firstMs; }));
    }
  }
  Strikes& strikes = strikes_[address];
  // A new record, or one whose window has passed, restarts counting at now.
  if (strikes.count == 0 || nowMs - strikes.firstMs >= kStrikeWindowMs) {
    strikes = Strikes{nowMs, 0, 0};
  }
  // The kStrikesAllowed-th wrong token within one window returns true and starts the strike-out.
  if (++strikes.count < kStrikesAllowed) return false;
  strikes.outUntilMs = nowMs + kStrikeOutMs;
  return true;
}

// Always loops over all of a, whatever the content. A length mismatch sets the difference up
// front, and indexing b modulo its size stays in range; an empty b is compared with zeros.
bool sameSecret(std::string_view a, std::string_view b) {
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char other = b.empty() ? 0 : static_cast<unsigned char>(b[i % b.size()]);
    difference |= static_cast<unsigned char>(a[i]) ^ other;
  }
  return difference == 0;
}

// Always false when no token is required.
bool WebGate::rightToken(std::string_view given) const {
  return tokenRequired() && sameSecret(given, settings_.token);
}

// Idle sessions are pruned first. If the table is still full, the least recently used session is
// evicted before the new id is stored.
std::string WebGate::openSession(std::int64_t nowMs) {
  std::erase_if(sessions_,
                [nowMs](const auto& entry) { return nowMs - entry.second >= kSessionIdleMs; });
  if (sessions_.size() >= kMaxSessions) {
    sessions_.erase(
        std::min_element(sessions_.begin(), sessions_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  std::string id = newId_();
  sessions_[id] = nowMs;
  return id;
}

// Each successful use moves the idle deadline forward. An expired session is erased when found.
bool WebGate::useSession(const std::string& id, std::int64_t nowMs) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return false;
  if (nowMs - found->second >= kSessionIdleMs) {
    sessions_.erase(found);
    return false;
  }
  found->second = nowMs;
  return true;
}

std::optional<std::string> readToken(std::string_view text, std::string& error) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // Carriage returns and newlines are stripped first, so a file written by tokenText, which ends
  // in a newline, reads back.
  const bool hex = std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (!hex || text.size() < kMinTokenDigits || text.size() > kMaxTokenDigits) {
    error = "it must hold one line of " + std::to_string(kMinTokenDigits) + " to " +
            std::to_string(kMaxTokenDigits) +
            " hexadecimal digits (tq615web --new-token FILE writes one)";
    return std::nullopt;
  }
  return std::string(text);
}

// Writes lowercase digits, high nibble first, so byte 0xA5 gives "a5" and every byte takes two
// digits.
std::string hexDigits(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    hex += kDigits[value >> 4];
    hex += kDigits[value & 0xF];
  }
  return hex;
}

std::string tokenText(std::string_view bytes) {
  return hexDigits(bytes) + "\n";
}
