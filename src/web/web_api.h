// tq615web's interface, without a socket: a request as the server parsed it
// in, what to do about it out (an answer, a stream of events, a set to wait
// for), the radio's state as JSON and the answers of sets. The HTTP itself is
// the server's; the rules of who may do what are web_gate.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/control_block.h"
#include "shared/radio_semantics.h"
#include "web/web_gate.h"

// What the server read of a request: the fields that matter here, each empty
// when absent.
struct WebRequest {
  std::string method;  // "GET", as sent
  std::string target;  // "/api/v1/radio", with any query
  std::string host;
  std::string origin;
  std::string contentType;
  std::string authorization;
  std::string cookie;
  std::string acceptEncoding;
  std::string ifNoneMatch;
  std::string preflightMethod;  // Access-Control-Request-Method
  std::string forwardedProto;   // X-Forwarded-Proto, from a proxy in front
  std::string body;
  std::string peer;  // the client's address alone, as the throttle keys it
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An answer: its status, its headers (the security headers among them) and
// its body. The server adds Content-Length and Connection.
struct WebAnswer {
  int status = 200;
  HeaderList headers;
  std::string body;
};

// A file of the page, built into the program.
struct PageFile {
  std::string_view path;  // "/", "/app.js"
  std::string_view contentType;
  std::string_view bytes;
  std::string_view gzipped;
  std::string_view etag;  // quoted, as sent
};

// The keys of the controller, by the names the interface gives them.
enum class WebKey { Up, Down, Right, Left, PageUp, PageDown, F, A, T, L, M, H };

enum class WebAction {
  Answer,  // send `answer`
  State,   // send `answer` with the radio's state as its body
  Events,  // send `answer`'s headers, then the state as events
  Set,     // write `requests`, then answer once the radio shows them
  Key,     // the request of `key` on the radio as it is now, then as Set
};

struct WebDecision {
  WebAction action = WebAction::Answer;
  WebAnswer answer;
  std::vector<RadioRequest> requests;
  WebKey key = WebKey::Up;
  // A line for the log, when the decision is news (a client throttled).
  std::string note;
};

// What to do about `request`, at `nowMs`.
WebDecision decide(const WebRequest& request, WebGate& gate, std::span<const PageFile> page,
                   std::int64_t nowMs);

// The headers every answer carries.
HeaderList securityHeaders();
// An error as JSON, with the headers of an API answer.
WebAnswer errorAnswer(int status, std::string_view message);

// The radio's state as the interface shows it; {"driver": false} for a null
// block or one lost under the reading.
std::string stateJson(const ControlBlock* block);

// One event of the stream, and the comment that keeps it open.
std::string stateEvent(const std::string& state);
inline constexpr std::string_view kKeepAliveComment = ": keep-alive\n\n";

// The request that `key` makes of the radio as it is now, computed by the
// controller's own key commands.
RadioRequest keyRequest(const ControlBlock& radio, WebKey key);

// A set as it waits: what it asked and until when.
struct WaitingSet {
  std::vector<RadioRequest> requests;
  std::int64_t deadlineMs = 0;
};

// Writes what a Set or Key decision asks into the block a fresh look found,
// the keys computed from the radio as it shows itself now; the set to wait
// for, or none when there is no driver.
std::optional<WaitingSet> beginSet(ControlBlock* block, const WebDecision& decision, int timeoutMs,
                                   std::int64_t nowMs);

// How a waiting set stands on the block a fresh look found (null: no
// driver), and, once it was refused, the fields the radio did not carry out.
struct SetStanding {
  SetOutcome outcome = SetOutcome::Waiting;
  std::vector<RequestField> refused;
};
SetStanding settleAll(const ControlBlock* block, const WaitingSet& set, std::int64_t nowMs);

// The answer of a set that is no longer waiting, with the radio as `block` shows it.
WebAnswer setAnswer(const SetStanding& standing, const ControlBlock* block);

// The name the interface gives a field.
std::string_view fieldName(RequestField field);
