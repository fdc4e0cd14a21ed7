/*
 * Turns a request the server has already parsed into a WebDecision, without touching a socket.
 * decide checks the Host header first, then matches the path against the four API routes and the
 * built-in page files, and decideApi handles preflights, methods, origins, authentication through
 * WebGate and body validation. The caller acts on the decision's action. State and Events use
 * stateJson and stateEvent. Set and Key go through beginSet, then settleAll on each later look at
 * the block, then setAnswer once the set is no longer Waiting. Every answer starts from
 * securityHeaders, and JSON answers also get apiHeaders.
 */
#include "web/web_api.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <variant>

#include "shared/console_keys.h"
#include "shared/key_commands.h"

namespace {

using Json = nlohmann::ordered_json;

// Routes match these strings exactly once any query is cut off, so "/api/v1/radio/" with a
// trailing slash matches no route and falls through to the page files and then to a 404.
constexpr std::string_view kRadioPath = "/api/v1/radio";
constexpr std::string_view kEventsPath = "/api/v1/events";
constexpr std::string_view kKeysPath = "/api/v1/keys";
constexpr std::string_view kSessionPath = "/api/v1/session";

// Text from a client, safe to send back in JSON whatever its bytes.
std::string dumped(const Json& json) {
  // An indent of -1 gives compact output with no newlines, which stateEvent depends on. The
  // replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, so echoing a
  // client's Host, Origin or field name cannot throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Lowercases ASCII only. Each char goes through unsigned char because passing a negative char to
// std::tolower is undefined.
std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Trims only spaces and tabs, the optional whitespace that HTTP allows around header list items.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Headers for JSON answers. no-store keeps radio state and errors out of every cache.
HeaderList apiHeaders() {
  HeaderList headers = securityHeaders();
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Cache-Control", "no-store");
  return headers;
}

WebAnswer jsonAnswer(int status, const Json& body) {
  return {status, apiHeaders(), dumped(body)};
}

WebDecision answered(WebAnswer answer) {
  WebDecision decision;
  decision.answer = std::move(answer);
  return decision;
}

WebDecision refused(int status, std::string_view message) {
  return answered(errorAnswer(status, message));
}

struct Route {
  std::string_view path;
  std::string_view allow;  // the methods it takes, as Allow lists them
};

// Each allow string does double duty: it is the Allow header of a 405 and the
// Access-Control-Allow-Methods of a preflight. It must therefore stay a comma-separated list of
// exact method names.
constexpr std::array<Route, 4> kApiRoutes = {{
    {kRadioPath, "GET, PATCH"},
    {kEventsPath, "GET"},
    {kKeysPath, "POST"},
    {kSessionPath, "GET, POST"},
}};

// Compares each trimmed, comma-separated item exactly and case-sensitively. For allow "GET, PATCH"
// and method "PATCH", the first item "GET" fails, the prefix "GET," is dropped, and " PATCH" trims
// to a match. An empty method matches nothing, because no allow string has an empty item.
bool takes(std::string_view allow, std::string_view method) {
  while (!allow.empty()) {
    const std::size_t comma = allow.find(',');
    if (trimmed(allow.substr(0, comma)) == method) return true;
    if (comma == std::string_view::npos) break;
    allow.remove_prefix(comma + 1);
  }
  return false;
}

// Whether `header` (Accept-Encoding) lets the answer be gzip'd.
bool acceptsGzip(std::string_view header) {
  // Walks every comma item. Coding names compare case-insensitively, and "*" counts as gzip.
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = trimmed(header.substr(0, comma));
    header = comma == std::string_view::npos ? "" : header.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string coding = lowered(trimmed(item.substr(0, semicolon)));
    // A refused gzip item does not end the scan, so a later "*" can still accept.
    if (coding != "gzip" && coding != "*") continue;
    if (semicolon == std::string_view::npos) return true;
    const std::string parameter = lowered(trimmed(item.substr(semicolon + 1)));
    // q=0, q=0.0, q=0.000: refused.
    if (!parameter.starts_with("q=0") || parameter.find_first_not_of("q=0.") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A lone "*" matches any file. Otherwise each item has any W/ prefix stripped and is compared with
// the quoted etag as sent, so W/"x" and "x" both match an etag of "x" in quotes.
bool matchesEtag(std::string_view header, std::string_view etag) {
  if (trimmed(header) == "*") return true;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = trimmed(header.substr(0, comma));
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == etag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// ETag, Vary and no-cache go on before the 304 check, so a 304 carries them too. no-cache makes
// the browser revalidate every time, and the ETag makes that revalidation a cheap 304 with no
// Content-Type or body.
WebAnswer pageAnswer(const WebRequest& request, const PageFile& file) {
  WebAnswer answer{200, securityHeaders(), ""};
  answer.headers.emplace_back("Cache-Control", "no-cache");
  answer.headers.emplace_back("ETag", std::string(file.etag));
  answer.headers.emplace_back("Vary", "Accept-Encoding");
  if (!request.ifNoneMatch.empty() && matchesEtag(request.ifNoneMatch, file.etag)) {
    answer.status = 304;
    return answer;
  }
  answer.headers.emplace_back("Content-Type", std::string(file.contentType));
  // A file with an empty gzipped form is always sent as plain bytes, whatever the client accepts.
  if (acceptsGzip(request.acceptEncoding) && !file.gzipped.empty()) {
    answer.headers.emplace_back("Content-Encoding", "gzip");
    answer.body = file.gzipped;
  } else {
    answer.body = file.bytes;
  }
  return answer;
}

// With no '?', find returns npos and substr keeps the whole target.
std::string_view pathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// The value of the cookie `name` in a Cookie header.
std::string cookieValue(std::string_view header, std::string_view name) {
  // The first pair that matches wins. The character after the name must be '=', so looking for
  // "sid" in "sidx=1; sid=2" skips the first pair and returns "2". An absent cookie gives an empty
  // string, which callers treat as no session.
  while (!header.empty()) {
    const std::size_t semicolon = header.find(';');
    const std::string_view pair = trimmed(header.substr(0, semicolon));
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (semicolon == std::string_view::npos) break;
    header.remove_prefix(semicolon + 1);
  }
  return "";
}

// The header is trimmed before the scheme is checked, so "Bearer " alone becomes "Bearer", which
// is too short and gives nullopt, as does any scheme other than a case-insensitive "bearer " with
// its space. "Bearer  abc" gives "abc".
std::optional<std::string_view> bearer(std::string_view header) {
  header = trimmed(header);
  if (header.size() < 7 || lowered(header.substr(0, 7)) != "bearer ") return std::nullopt;
  return trimmed(header.substr(7));
}

// Only the media type before any parameters counts, compared case-insensitively, so
// "Application/JSON; charset=utf-8" passes.
bool isJson(std::string_view contentType) {
  return lowered(trimmed(contentType.substr(0, contentType.find(';')))) == "application/json";
}

// --- Values ---------------------------------------------------------------------------

constexpr std::array<std::pair<std::string_view, std::int32_t>, 3> kModes = {
    {{"FM", ModeFm}, {"AFSK", ModeAfsk}, {"FSK", ModeFsk}}};
// Power names as the interface shows and accepts them, in the same form as kModes.
constexpr std::array<std::pair<std::string_view, std::int32_t>, 3> kPowers = {
    {{"low", PowerLow}, {"medium", PowerMed}, {"high", PowerHigh}}};

// The names a client may send as "key". The 400 message in keyOf lists these by hand, so both must
// change together.
constexpr std::array<std::pair<std::string_view, WebKey>, 12> kKeys = {{
    {"up", WebKey::Up},
    {"down", WebKey::Down},
    {"right", WebKey::Right},
    {"left", WebKey::Left},
    {"pageup", WebKey::PageUp},
    {"pagedown", WebKey::PageDown},
    {"f", WebKey::F},
    {"a", WebKey::A},
    {"t", WebKey::T},
    {"l", WebKey::L},
    {"m", WebKey::M},
    {"h", WebKey::H},
}};

// Turns a code back into its name. A code with no name is shown as the bare number, so a mode of 7
// appears as 7 in the state rather than being dropped.
template <typename Value, std::size_t N>
Json named(const std::array<std::pair<std::string_view, Value>, N>& names, std::int32_t code) {
  for (const auto& [name, value] : names) {
    if (static_cast<std::int32_t>(value) == code) return std::string(name);
  }
  return code;
}

// Matches only a JSON string, exactly and case-sensitively, so "fm" or 1 gives nullopt.
template <typename Value, std::size_t N>
std::optional<Value> byName(const std::array<std::pair<std::string_view, Value>, N>& names,
                            const Json& json) {
  if (!json.is_string()) return std::nullopt;
  for (const auto& [name, value] : names) {
    if (json.get_ref<const std::string&>() == name) return value;
  }
  return std::nullopt;
}

// Accepts JSON integers only, so 5.0 parses as a float and is refused. An unsigned value above
// INT64_MAX is refused rather than wrapped. Negative values pass through for the caller to
// range-check.
std::optional<std::int64_t> integer(const Json& json) {
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (json.is_number_integer()) return json.get<std::int64_t>();
  return std::nullopt;
}

// Joins the ladder as readable text. Entries a, b and c become "a, b or c", two entries become "a
// or b", and a single entry stands alone.
std::string ladderText() {
  std::string text;
  for (std::size_t i = 0; i < kShiftLadder.size(); ++i) {
    text += (i == 0                         ? ""
             : i + 1 == kShiftLadder.size() ? " or "
                                            : ", ") +
            std::to_string(kShiftLadder[i]);
  }
  return text;
}

// The object of a request's body, or the answer that refuses it.
std::variant<Json, WebAnswer> bodyObject(const std::string& body) {
  // Passing false for allow_exceptions makes invalid or empty input come back discarded instead of
  // throwing.
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return errorAnswer(400, "the body is not a JSON object");
  }
  return json;
}

// The requests a PATCH asks for, in the order the radio is given them.
std::variant<std::vector<RadioRequest>, WebAnswer> patchRequests(const Json& object) {
  // Every key is checked before any value, so a misspelt field refuses the whole PATCH and nothing
  // is written. The requests then follow the fixed order frequency, shift, mode, power, whatever
  // order the JSON keys came in.
  std::vector<RadioRequest> requests;
  for (const auto& [name, value] : object.items()) {
    if (name != "frequency" && name != "shift" && name != "mode" && name != "power") {
      return errorAnswer(400, "unknown field " + dumped(Json(name)) +
                                  ": the radio takes frequency, shift, mode and power");
    }
  }
  if (object.contains("frequency")) {
    const std::optional<std::int64_t> hz = integer(object["frequency"]);
    // The upper bound is UINT32_MAX because the block's frequency is a std::uint32_t, as stateJson
    // reads it.
    if (!hz || *hz < 0 || *hz > UINT32_MAX) {
      return errorAnswer(400, "\"frequency\" wants a whole number of Hz from 0 to 4294967295");
    }
    requests.push_back({RequestField::Frequency, *hz});
  }
  if (object.contains("shift")) {
    const std::optional<std::int64_t> hz = integer(object["shift"]);
    // The shift must equal a ladder entry exactly; there is no rounding to the nearest entry.
    if (!hz || std::find(kShiftLadder.begin(), kShiftLadder.end(), *hz) == kShiftLadder.end()) {
      return errorAnswer(400, "\"shift\" wants one of " + ladderText() + " Hz");
    }
    requests.push_back({RequestField::Shift, *hz});
  }
  if (object.contains("mode")) {
    const std::optional<std::int32_t> mode = byName(kModes, object["mode"]);
    if (!mode) return errorAnswer(400, "\"mode\" wants \"FM\", \"AFSK\" or \"FSK\"");
    requests.push_back({RequestField::Mode, *mode});
  }
  if (object.contains("power")) {
    const std::optional<std::int32_t> power = byName(kPowers, object["power"]);
    if (!power) return errorAnswer(400, "\"power\" wants \"low\", \"medium\" or \"high\"");
    requests.push_back({RequestField::Power, *power});
  }
  // An empty object {} passes the field check but names nothing, so it is refused here.
  if (requests.empty()) {
    return errorAnswer(400, "the body names nothing to set: frequency, shift, mode or power");
  }
  return requests;
}

// Only "key" may appear. A missing key, a non-string and an unknown name all get the same 400.
std::variant<WebKey, WebAnswer> keyOf(const Json& object) {
  for (const auto& [name, value] : object.items()) {
    if (name != "key") return errorAnswer(400, "unknown field " + dumped(Json(name)));
  }
  const std::optional<WebKey> key =
      object.contains("key") ? byName(kKeys, object["key"]) : std::nullopt;
  if (!key) {
    return errorAnswer(400,
                       "\"key\" wants one of up, down, right, left, pageup, pagedown, f, a, t, "
                       "l, m or h");
  }
  return *key;
}

// --- Deciding --------------------------------------------------------------------------

struct Access {
  // refusal is meaningful only when granted is false.
  bool granted = false;
  WebDecision refusal;
};

// Whether the request may use the interface: a token or session where one is needed.
Access authenticate(const WebRequest& request, WebGate& gate, std::int64_t nowMs) {
  if (!gate.tokenRequired()) return {true, {}};
  if (gate.throttled(request.peer, nowMs)) {
    WebDecision decision = refused(429, "too many wrong tokens from this address: try later");
    // Retry-After is in whole seconds, truncated from the millisecond strike-out.
    decision.answer.headers.emplace_back("Retry-After", std::to_string(kStrikeOutMs / 1000));
    return {false, decision};
  }
  if (const std::optional<std::string_view> token = bearer(request.authorization)) {
    if (gate.rightToken(*token)) return {true, {}};
    WebDecision decision = refused(401, "wrong token");
    // strike returns true only on the wrong token that reaches the limit, so the note is logged
    // once per strike-out, not on every wrong token.
    if (gate.strike(request.peer, nowMs)) {
      decision.note = request.peer + " sent " + std::to_string(kStrikesAllowed) +
                      " wrong tokens within a minute: refused for " +
                      std::to_string(kStrikeOutMs / 1000) + " s";
    }
    decision.answer.headers.emplace_back("WWW-Authenticate", "Bearer");
    return {false, decision};
  }
  const std::string session = cookieValue(request.cookie, kSessionCookie);
  if (!session.empty() && gate.useSession(session, nowMs)) return {true, {}};
  WebDecision decision =
      refused(401, "a token is needed: send it as Authorization: Bearer, or open a session");
  decision.answer.headers.emplace_back("WWW-Authenticate", "Bearer");
  return {false, decision};
}

// The body shape is checked before tokenRequired, so a malformed body is a 400 even when no token
// is needed. When no token is needed, the answer is a 204 with no cookie.
WebDecision openSession(const WebRequest& request, WebGate& gate, const Json& object,
                        std::int64_t nowMs) {
  for (const auto& [name, value] : object.items()) {
    if (name != "token") return refused(400, "unknown field " + dumped(Json(name)));
  }
  if (!object.contains("token") || !object["token"].is_string()) {
    return refused(400, "\"token\" wants the token as a string");
  }
  WebDecision decision = answered({204, securityHeaders(), ""});
  decision.answer.headers.emplace_back("Cache-Control", "no-store");
  if (!gate.tokenRequired()) return decision;
  if (gate.throttled(request.peer, nowMs)) {
    decision = refused(429, "too many wrong tokens from this address: try later");
    decision.answer.headers.emplace_back("Retry-After", std::to_string(kStrikeOutMs / 1000));
    return decision;
  }
  // This path does its own throttle and strike checks, the same as authenticate, because session
  // routes skip authenticate.
  if (!gate.rightToken(object["token"].get_ref<const std::string&>())) {
    decision = refused(401, "wrong token");
    if (gate.strike(request.peer, nowMs)) {
      decision.note = request.peer + " sent " + std::to_string(kStrikesAllowed) +
                      " wrong tokens within a minute: refused for " +
                      std::to_string(kStrikeOutMs / 1000) + " s";
    }
    return decision;
  }
  // Secure only where the client reached a proxy over https: over plain
  // http the browser would drop it.
  std::string cookie = std::string(kSessionCookie) + "=" + gate.openSession(nowMs) +
                       "; Path=/; HttpOnly; SameSite=Strict";
  // The Secure attribute is added only when X-Forwarded-Proto reads "https", compared
  // case-insensitively after trimming.
  if (lowered(trimmed(request.forwardedProto)) == "https") cookie += "; Secure";
  decision.answer.headers.emplace_back("Set-Cookie", cookie);
  return decision;
}

// Runs on every API answer, errors and preflights included, but only for an Origin on the allow
// list. Same-origin requests get no CORS headers.
void allowCrossOrigin(WebAnswer& answer, const WebRequest& request, const WebGate& gate) {
  if (request.origin.empty() || !gate.allowedCrossOrigin(request.origin)) return;
  answer.headers.emplace_back("Access-Control-Allow-Origin", request.origin);
  answer.headers.emplace_back("Vary", "Origin");
}

WebDecision decideApi(const WebRequest& request, WebGate& gate, const Route& route,
                      std::int64_t nowMs) {
  // Only an OPTIONS with an Origin is a preflight, and it is answered without authentication. A
  // plain OPTIONS falls through to the method check and gets a 405, since no route lists OPTIONS.
  if (request.method == "OPTIONS" && !request.origin.empty()) {
    if (!gate.allowedCrossOrigin(request.origin) || !takes(route.allow, request.preflightMethod)) {
      return refused(403, "cross-origin requests from " + dumped(Json(request.origin)) +
                              " are not allowed: see --allow-origin");
    }
    WebDecision decision = answered({204, securityHeaders(), ""});
    // The origin itself is allowed below, as for every answer to it.
    HeaderList& headers = decision.answer.headers;
    headers.emplace_back("Access-Control-Allow-Methods", std::string(route.allow));
    headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    // Lets the browser cache a preflight for 600 s, ten minutes.
    headers.emplace_back("Access-Control-Max-Age", "600");
    return decision;
  }
  if (!takes(route.allow, request.method)) {
    WebDecision decision =
        refused(405, request.method.empty() ? "method not allowed" : "method not allowed here");
    decision.answer.headers.emplace_back("Allow", std::string(route.allow));
    return decision;
  }
  // Past takes(), any method other than GET is a POST or PATCH from the route table, so it changes
  // something. Only such requests that carry an Origin face the same-origin check below.
  const bool changes = request.method != "GET";
  if (changes && !request.origin.empty() &&
      !gate.sameOrAllowedOrigin(request.origin, request.host)) {
    return refused(403, "cross-site request from " + dumped(Json(request.origin)) + " refused");
  }
  const bool isSession = route.path == kSessionPath;
  // GET on the session route answers without authenticating: it reports whether the cookie is
  // live. Note that useSession also refreshes that session's idle timer. With no token required,
  // authenticated is always true.
  if (isSession && !changes) {
    const std::string session = cookieValue(request.cookie, kSessionCookie);
    const bool authenticated =
        !gate.tokenRequired() || (!session.empty() && gate.useSession(session, nowMs));
    return answered(jsonAnswer(200, {{"tokenRequired", gate.tokenRequired()},
                                     {"authenticated", authenticated},
                                     {"readOnly", gate.settings().readOnly}}));
  }
  // POST to the session route is the login itself, so it skips authenticate.
  if (!isSession) {
    Access access = authenticate(request, gate, nowMs);
    if (!access.granted) return access.refusal;
  }
  if (!changes) {
    WebDecision decision;
    // The empty JSON object is a placeholder for State; the caller puts the state in as the body.
    // Events gets headers only.
    decision.action = route.path == kEventsPath ? WebAction::Events : WebAction::State;
    if (decision.action == WebAction::Events) {
      decision.answer = {200, securityHeaders(), ""};
      decision.answer.headers.emplace_back("Content-Type", "text/event-stream");
      decision.answer.headers.emplace_back("Cache-Control", "no-store");
      // nginx passes the stream on as it comes.
      decision.answer.headers.emplace_back("X-Accel-Buffering", "no");
    } else {
      decision.answer = jsonAnswer(200, Json::object());
    }
    return decision;
  }
  // Read-only mode is checked after authentication, so a client with no credentials gets 401
  // rather than 403. Opening a session stays allowed in read-only mode.
  if (!isSession && gate.settings().readOnly) return refused(403, "read-only");
  // The Content-Type is checked before the body is parsed, so a JSON body sent with another type
  // is a 415, not a 400.
  if (!isJson(request.contentType)) {
    return refused(415, "the body must be JSON, sent as Content-Type: application/json");
  }
  std::variant<Json, WebAnswer> body = bodyObject(request.body);
  if (auto* answer = std::get_if<WebAnswer>(&body)) return answered(std::move(*answer));
  const Json& object = std::get<Json>(body);
  if (isSession) return openSession(request, gate, object, nowMs);
  WebDecision decision;
  if (route.path == kKeysPath) {
    std::variant<WebKey, WebAnswer> key = keyOf(object);
    if (auto* answer = std::get_if<WebAnswer>(&key)) return answered(std::move(*answer));
    decision.action = WebAction::Key;
    decision.key = std::get<WebKey>(key);
    return decision;
  }
  // The only route left is the radio PATCH.
  std::variant<std::vector<RadioRequest>, WebAnswer> requests = patchRequests(object);
  if (auto* answer = std::get_if<WebAnswer>(&requests)) return answered(std::move(*answer));
  decision.action = WebAction::Set;
  decision.requests = std::move(std::get<std::vector<RadioRequest>>(requests));
  return decision;
}

}  // namespace

// The CSP allows scripts, styles, images and connections from the page's own origin only, and
// forbids framing, form posts and base changes. X-Frame-Options DENY repeats the framing ban in
// header form.
HeaderList securityHeaders() {
  return {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src "
       "'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
  };
}

// The message goes through dumped, so any invalid bytes it echoes are replaced rather than thrown
// on.
WebAnswer errorAnswer(int status, std::string_view message) {
  return jsonAnswer(status, {{"error", std::string(message)}});
}

// The Host check comes first, for pages and API alike. A Host that is not a configured name (or an
// IP literal when anyAddress is set) is refused before any routing. API routes are tried before
// page files, and only API answers get CORS headers.
WebDecision decide(const WebRequest& request, WebGate& gate, std::span<const PageFile> page,
                   std::int64_t nowMs) {
  if (request.host.empty()) return refused(400, "a request needs a Host header");
  if (!gate.knownHost(request.host)) {
    return refused(
        421, "this program is not known as " + dumped(Json(request.host)) + ": see --host-name");
  }
  const std::string_view path = pathOf(request.target);
  WebDecision decision;
  for (const Route& route : kApiRoutes) {
    if (route.path != path) continue;
    decision = decideApi(request, gate, route, nowMs);
    allowCrossOrigin(decision.answer, request, gate);
    return decision;
  }
  for (const PageFile& file : page) {
    if (file.path != path) continue;
    // Page files take GET only; HEAD is refused too.
    if (request.method != "GET") {
      decision = refused(405, "method not allowed here");
      decision.answer.headers.emplace_back("Allow", "GET");
      return decision;
    }
    return answered(pageAnswer(request, file));
  }
  return refused(404, "no such page");
}

// Each field is copied once into a local, and lostUnder is checked only after all the reads. A
// block lost part-way through therefore gives {"driver":false}, never a mix of old and new values.
// A powerWatts result of 0 or less is shown as null.
std::string stateJson(const ControlBlock* block) {
  if (block == nullptr) return R"({"driver":false})";
  const std::uint32_t frequency = block->frequency;
  const std::int32_t shift = block->shift;
  const std::int32_t mode = block->mode;
  const std::int32_t power = block->power;
  const std::uint8_t level = block->level;
  const std::uint8_t indicators = block->indicators;
  // Read after the state it vouches for.
  if (lostUnder(block)) return R"({"driver":false})";
  const int watts = powerWatts(power);
  Json state = Json::object();
  state["driver"] = true;
  state["frequency"] = frequency;
  state["shift"] = shift;
  state["mode"] = named(kModes, mode);
  state["power"] = named(kPowers, power);
  state["watts"] = watts > 0 ? Json(watts) : Json(nullptr);
  state["level"] = level;
  state["transmitting"] = (indicators & IndicatorT) != 0;
  state["receiving"] = (indicators & IndicatorR) != 0;
  state["squelch"] = (indicators & IndicatorS) != 0;
  state["carrier"] = (indicators & IndicatorC) != 0;
  return dumped(state);
}

// One "data:" line per event is enough, because dumped writes compact JSON with no raw newlines.
// The blank line ends the event.
std::string stateEvent(const std::string& state) {
  return "data: " + state + "\n\n";
}

// Only frequency and shift are copied into the zeroed scratch block, so mode and power keys
// compute the same request whatever the radio's current mode or power. The live block is not
// written here; beginSet writes it through startSet. The return after the switch covers WebKey
// values outside the enum.
RadioRequest keyRequest(const ControlBlock& radio, WebKey key) {
  // The controller's key commands, run on a copy of what they read; the
  // request field they write is the request.
  ControlBlock scratch{};
  scratch.frequency = radio.frequency;
  scratch.shift = radio.shift;
  switch (key) {
    case WebKey::Up:
      handleExtendedKey(scratch, foldedKey(kUpCode));
      return {RequestField::Frequency, scratch.setFrequency};
    case WebKey::Down:
      handleExtendedKey(scratch, foldedKey(kDownCode));
      return {RequestField::Frequency, scratch.setFrequency};
    case WebKey::Right:
      handleExtendedKey(scratch, foldedKey(kRightCode));
      return {RequestField::Frequency, scratch.setFrequency};
    case WebKey::Left:
      handleExtendedKey(scratch, foldedKey(kLeftCode));
      return {RequestField::Frequency, scratch.setFrequency};
    case WebKey::PageUp:
      handleExtendedKey(scratch, foldedKey(kPageUpCode));
      return {RequestField::Shift, scratch.setShift};
    case WebKey::PageDown:
      handleExtendedKey(scratch, foldedKey(kPageDownCode));
      return {RequestField::Shift, scratch.setShift};
    case WebKey::F:
      handlePlainKey(scratch, 'f');
      return {RequestField::Mode, scratch.setMode};
    case WebKey::A:
      handlePlainKey(scratch, 'a');
      return {RequestField::Mode, scratch.setMode};
    case WebKey::T:
      handlePlainKey(scratch, 't');
      return {RequestField::Mode, scratch.setMode};
    case WebKey::L:
      handlePlainKey(scratch, 'l');
      return {RequestField::Power, scratch.setPower};
    case WebKey::M:
      handlePlainKey(scratch, 'm');
      return {RequestField::Power, scratch.setPower};
    case WebKey::H:
      handlePlainKey(scratch, 'h');
      return {RequestField::Power, scratch.setPower};
  }
  return {};
}

std::optional<WaitingSet> beginSet(ControlBlock* block, const WebDecision& decision, int timeoutMs,
                                   std::int64_t nowMs) {
  // With no driver or a lost block, nothing is written and nullopt is returned.
  if (block == nullptr || lostUnder(block)) return std::nullopt;
  WaitingSet set{decision.requests, nowMs + timeoutMs};
  // For Key, the single request computed from the radio as it is now replaces the decision's
  // (empty) requests.
  if (decision.action == WebAction::Key) set.requests = {keyRequest(*block, decision.key)};
  for (const RadioRequest& request : set.requests) startSet(*block, request);
  return set;
}

// Combines the outcomes of all requests. Any NoDriver returns at once. Otherwise any Waiting wins
// over Rejected, whichever came first. Otherwise any Rejected wins over Done. For example,
// frequency Done, mode Rejected and power Waiting give Waiting with the refused list cleared.
SetStanding settleAll(const ControlBlock* block, const WaitingSet& set, std::int64_t nowMs) {
  SetStanding standing{SetOutcome::Done, {}};
  for (const RadioRequest& request : set.requests) {
    const SetOutcome outcome = settleSet(block, request, set.deadlineMs, nowMs);
    if (outcome == SetOutcome::NoDriver) return {SetOutcome::NoDriver, {}};
    if (outcome == SetOutcome::Waiting) standing.outcome = SetOutcome::Waiting;
    if (outcome == SetOutcome::Rejected) {
      if (standing.outcome == SetOutcome::Done) standing.outcome = SetOutcome::Rejected;
      standing.refused.push_back(request.field);
    }
  }
  // Every value at once or none: past the deadline nothing is waited for.
  if (standing.outcome == SetOutcome::Waiting) standing.refused.clear();
  return standing;
}

// The empty string covers RequestField values outside the enum.
std::string_view fieldName(RequestField field) {
  switch (field) {
    case RequestField::Frequency:
      return "frequency";
    case RequestField::Shift:
      return "shift";
    case RequestField::Mode:
      return "mode";
    case RequestField::Power:
      return "power";
  }
  return "";
}

// The state is read again here, so a driver lost after the set settled still gives a 503 even when
// the outcome is Done. Done returns the state as the body. A Rejected outcome gets a 409 naming
// the refused fields and embedding the state, parsed back into JSON.
WebAnswer setAnswer(const SetStanding& standing, const ControlBlock* block) {
  const std::string state = stateJson(block);
  if (standing.outcome == SetOutcome::NoDriver || state == R"({"driver":false})") {
    return jsonAnswer(503, {{"error", "no driver"}, {"radio", {{"driver", false}}}});
  }
  if (standing.outcome == SetOutcome::Done) return {200, apiHeaders(), state};
  Json refusedNames = Json::array();
  std::string names;
  for (const RequestField field : standing.refused) {
    refusedNames.push_back(std::string(fieldName(field)));
    names += (names.empty() ? "" : ", ") + std::string(fieldName(field));
  }
  return jsonAnswer(409, {{"error", "the radio did not carry out " + names + " in time"},
                          {"refused", refusedNames},
                          {"radio", Json::parse(state)}});
}
