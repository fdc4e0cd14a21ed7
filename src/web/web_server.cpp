// GCC 12 in C++20 needs it before Asio, which uses std::exchange unannounced.
#include <utility>
// Asio and Beast are the portable layer here, on both systems.
#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "web/web_gate.h"
#include "web/web_platform.h"
#include "web/web_server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// How long a listener is left alone after the system had no descriptor or
// memory for its client, so that the waiting client is not tried in a loop.
constexpr std::chrono::milliseconds kAcceptPause{250};
// After a refusal for a request too large, how long what the client still
// sends is read and dropped, so that it reads the answer rather than a reset.
constexpr std::chrono::seconds kDrainTime{2};

// Milliseconds on the steady clock, the time base given to WebGate and to the set deadlines; it is
// not wall-clock time.
std::int64_t nowMs() {
  return platform::steadyMicroseconds() / 1000;
}

// An IPv4 client reaching an IPv6 socket shows as ::ffff:a.b.c.d, so it is turned back into plain
// IPv4 text. That way the log and the per-address throttle see one form.
std::string addressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

std::string endpointText(const tcp::endpoint& endpoint) {
  const std::string address = addressText(endpoint.address());
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// "a", "a and b", "a, b and c".
std::string inWords(const std::vector<std::string>& items) {
  std::string words;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) words += i + 1 == items.size() ? " and " : ", ";
    words += items[i];
  }
  return words;
}

// A chunk of a chunked body.
std::string chunk(std::string_view bytes) {
  // Length in hex, CRLF, the bytes, CRLF: "data" becomes "4\r\ndata\r\n". Twenty characters hold
  // any size_t in hex plus the CRLF.
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return std::string(size) + std::string(bytes) + "\r\n";
}

class Server;

// One client socket, kept alive by its pending handlers, since each async call captures
// shared_from_this. It reads a request, answers it, then reads the next one or closes. An events
// request makes it a viewer that the Server writes to, and a set keeps it waiting on setTimer_
// before it answers. Every handler checks shut_ first, because handlers still run after shut.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket, std::string peer, std::string address);
  ~Connection();

  void start() { readRequest(); }
  // Ends it at once; with `reset`, dropping what the peer has not read.
  void shut(bool reset);
  // For a viewer: the state has changed to `state`.
  void offer(const std::string& state);
  void keepAlive(std::int64_t nowUs);
  std::int64_t heardUs() const { return heardUs_; }
  const std::string& peer() const { return peer_; }

 private:
  void readRequest();
  void onRequest(ErrorCode error);
  void answer(WebAnswer answer, bool keepOpen);
  void refuseAndDrain(int status, std::string_view message);
  void drain();
  void startEvents(const WebAnswer& headers);
  void watchHangUp();
  void writeEvent(std::string bytes);
  void startSet(const WebDecision& decision);
  void lookAtSet();
  void finishSet(const SetStanding& standing, const ControlBlock* block);

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string peer_;     // address and port, for the log
  std::string address_;  // the address alone, for the throttle
  // When a complete request last arrived, or when it connected; makeRoom drops the connection with
  // the smallest value.
  std::int64_t heardUs_ = 0;
  bool shut_ = false;
  std::string asked_;  // the request's line, for the log
  // Holds the bytes an async_write points into, so it must not change until that write ends.
  std::string out_;    // what is being written
  bool keepOpen_ = false;
  // As a viewer of events.
  bool viewer_ = false;
  // True while an event write is in flight; offer and keepAlive write nothing until it ends.
  bool writing_ = false;
  // HTTP/1.1 clients get events in chunks; HTTP/1.0 clients get them raw, and the connection's end
  // ends the body.
  bool chunked_ = true;
  // The last state written to this viewer, so that an unchanged state is not sent again.
  std::string sentState_;
  // When the last event write finished, for the keep-alive interval.
  std::int64_t wroteUs_ = 0;
  // Scratch space for bytes read and dropped while draining or while watching a viewer for its
  // end.
  std::array<char, 512> discard_{};
  // A set waiting for the radio.
  std::optional<WaitingSet> waiting_;
  std::int64_t waitingSinceUs_ = 0;
  asio::steady_timer setTimer_;
  // Its place in Server::connections_, so it can be removed in constant time.
  std::list<Connection*>::iterator listed_;
};

// Owns the acceptors and the shared view of the radio. It counts live connections against
// kMaxConnections and, while any viewer is present, polls the block every kWatchLookUs, pushing
// changed state to viewers and keep-alives to quiet ones. Everything runs on the one thread that
// runs the io_context, so nothing is locked.
class Server {
 public:
  Server(asio::io_context& context, WebGate& gate, Rig& rig, std::span<const PageFile> page,
         const Log& log)
      : context_(context),
        gate_(gate),
        rig_(rig),
        page_(page),
        log_(log),
        watchTimer_(context),
        logTimer_(context) {}

  asio::io_context& context() { return context_; }
  WebGate& gate() { return gate_; }
  Rig& rig() { return rig_; }
  std::span<const PageFile> page() const { return page_; }
  const std::string& state() const { return state_; }

  // Each log line is followed by a flush attempt, which schedules a retry if the log stays
  // backlogged.
  void say(int level, const std::string& text) {
    log_.say(level, text);
    flushLog();
  }

  void listen(std::vector<tcp::acceptor> acceptors) {
    acceptors_ = std::move(acceptors);
    for (tcp::acceptor& acceptor : acceptors_) accept(acceptor);
  }

  // A connection adds itself when it is constructed and is removed on shut or on destruction,
  // whichever comes first.
  std::list<Connection*>::iterator enlist(Connection* connection) {
    return connections_.insert(connections_.end(), connection);
  }
  void delist(std::list<Connection*>::iterator at) { connections_.erase(at); }

  // The first viewer takes a fresh state and starts the watch loop; later viewers share the loop
  // already running.
  void addViewer(Connection* viewer) {
    const bool first = viewers_.empty();
    viewers_.insert(viewer);
    if (first) {
      state_ = stateJson(rig_.source());
      watch();
    }
  }
  void removeViewer(Connection* viewer) { viewers_.erase(viewer); }

 private:
  // Each acceptor has one accept pending at a time. The handler queues the next one, except on
  // operation_aborted or while it is paused for lack of descriptors or memory.
  void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](ErrorCode error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      const bool starved = error == asio::error::no_descriptors ||
                           error == boost::system::errc::too_many_files_open_in_system ||
                           error == asio::error::no_buffer_space || error == asio::error::no_memory;
      // A client gone before it was taken: the next one.
      if (error && !starved) return accept(acceptor);
      if (error) {
        // Out of descriptors or memory: the waiting client is tried again in a while.
        if (!starved_) say(kQuiet, "out of descriptors or memory: new clients wait");
        starved_ = true;
        auto pause = std::make_shared<asio::steady_timer>(context_, kAcceptPause);
        pause->async_wait([this, &acceptor, pause](ErrorCode) { accept(acceptor); });
        return;
      }
      starved_ = false;
      ErrorCode ignored;
      const tcp::endpoint remote = socket.remote_endpoint(ignored);
      const std::string peer = endpointText(remote);
      // At the limit, the longest-silent connection is reset before this one is admitted; shut
      // delists it at once, so the count drops before the newcomer enlists.
      if (connections_.size() >= kMaxConnections) makeRoom(peer);
      say(kConnections, peer + " connected");
      // The new Connection is kept alive only by the handlers that start() queues.
      std::make_shared<Connection>(*this, std::move(socket), peer, addressText(remote.address()))
          ->start();
      accept(acceptor);
    });
  }

  void makeRoom(const std::string& newcomer) {
    // Picks the connection whose last complete request is oldest. A viewer counts from its events
    // request, because nothing later updates heardUs_.
    Connection* silent = *std::min_element(
        connections_.begin(), connections_.end(),
        [](const Connection* a, const Connection* b) { return a->heardUs() < b->heardUs(); });
    say(kQuiet, silent->peer() + " let go, silent longest of " + std::to_string(kMaxConnections) +
                    " clients, to make room for " + newcomer);
    silent->shut(true);
  }

  // Looks at the block while someone watches; stops when no one does.
  void watch() {
    // The timer is restarted only at the end of each round, so rounds never overlap.
    watchTimer_.expires_after(std::chrono::microseconds(kWatchLookUs));
    watchTimer_.async_wait([this](ErrorCode error) {
      if (error || viewers_.empty()) return;
      const std::string state = stateJson(rig_.source());
      if (state != state_) {
        state_ = state;
        // Each offer may end a viewer that is gone, and so change the set.
        const std::vector<Connection*> viewers(viewers_.begin(), viewers_.end());
        for (Connection* viewer : viewers) {
          if (viewers_.contains(viewer)) viewer->offer(state_);
        }
      }
      // Every viewer is offered a keep-alive each round; each one decides for itself whether
      // kKeepAliveUs have passed since its last write.
      const std::int64_t nowUs = platform::steadyMicroseconds();
      const std::vector<Connection*> viewers(viewers_.begin(), viewers_.end());
      for (Connection* viewer : viewers) {
        if (viewers_.contains(viewer)) viewer->keepAlive(nowUs);
      }
      watch();
    });
  }

  // Flushes what it can. If the log is still backlogged, one retry timer at a time tries again
  // after kLogRetryMs.
  void flushLog() {
    log_.flush();
    if (!log_.backlogged() || logWaiting_) return;
    logWaiting_ = true;
    logTimer_.expires_after(std::chrono::milliseconds(kLogRetryMs));
    logTimer_.async_wait([this](ErrorCode) {
      logWaiting_ = false;
      flushLog();
    });
  }

  asio::io_context& context_;
  WebGate& gate_;
  Rig& rig_;
  std::span<const PageFile> page_;
  const Log& log_;
  std::vector<tcp::acceptor> acceptors_;
  std::list<Connection*> connections_;
  std::set<Connection*> viewers_;
  std::string state_;  // as last seen while someone watches
  asio::steady_timer watchTimer_;
  asio::steady_timer logTimer_;
  bool logWaiting_ = false;
  bool starved_ = false;
};

// The read buffer's maximum is the header limit and the body limit together.
Connection::Connection(Server& server, tcp::socket socket, std::string peer, std::string address)
    : server_(server),
      stream_(std::move(socket)),
      buffer_(kHeaderLimit + kBodyLimit),
      peer_(std::move(peer)),
      address_(std::move(address)),
      heardUs_(platform::steadyMicroseconds()),
      setTimer_(server.context()) {
  listed_ = server_.enlist(this);
}

// A connection that was never shut is delisted here; otherwise shut already did it, and the list
// entry must not be erased twice.
Connection::~Connection() {
  if (!shut_) server_.delist(listed_);
  if (viewer_) server_.removeViewer(this);
}

// Runs once. It delists and leaves the viewers at once, so counts and broadcasts stop including
// it, while pending handlers see shut_ and return. A linger of 0 makes close send a reset.
void Connection::shut(bool reset) {
  if (shut_) return;
  shut_ = true;
  // No longer counted, though its handlers have yet to run.
  server_.delist(listed_);
  if (viewer_) server_.removeViewer(this);
  viewer_ = false;
  setTimer_.cancel();
  ErrorCode ignored;
  if (reset) stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
  stream_.close();
  server_.say(kConnections, peer_ + " disconnected");
}

// A fresh parser is made for each request, since a Beast parser reads one message; the stream's
// deadline bounds the whole read at kRequestTimeoutMs.
void Connection::readRequest() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  stream_.expires_after(std::chrono::milliseconds(kRequestTimeoutMs));
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](ErrorCode error, std::size_t) { self->onRequest(error); });
}

void Connection::onRequest(ErrorCode error) {
  if (shut_) return;
  // A request that is too large is answered with 431 or 413 and drained rather than simply closed.
  if (error == http::error::header_limit) return refuseAndDrain(431, "the headers are too long");
  if (error == http::error::body_limit) return refuseAndDrain(413, "the body is too long");
  // Its end, its time up, or bytes that are no HTTP.
  if (error) return shut(false);
  // Only a complete request counts as heard from. The deadline is cleared while the answer is
  // prepared, since a set may wait long.
  heardUs_ = platform::steadyMicroseconds();
  stream_.expires_never();
  const http::request<http::string_body>& message = parser_->get();
  const auto field = [&message](http::field name) { return std::string(message[name]); };
  WebRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.host = field(http::field::host);
  request.origin = field(http::field::origin);
  request.contentType = field(http::field::content_type);
  request.authorization = field(http::field::authorization);
  request.cookie = field(http::field::cookie);
  request.acceptEncoding = field(http::field::accept_encoding);
  request.ifNoneMatch = field(http::field::if_none_match);
  request.preflightMethod = field(http::field::access_control_request_method);
  request.forwardedProto = std::string(message["X-Forwarded-Proto"]);
  request.body = message.body();
  // The peer is the bare address, the key that WebGate throttles by.
  request.peer = address_;
  asked_ = request.method + " " + request.target;
  keepOpen_ = message.keep_alive();
  // HTTP/1.0 clients get no chunked bodies, so events to them end when the connection ends.
  chunked_ = message.version() >= 11;
  // decide is given the gate, the page files and the time, and chooses what to do; State, Events,
  // Set and Key need the radio or a wait, and Answer is sent as decide built it.
  WebDecision decision = decide(request, server_.gate(), server_.page(), nowMs());
  if (!decision.note.empty()) server_.say(kQuiet, decision.note);
  switch (decision.action) {
    case WebAction::State:
      decision.answer.body = stateJson(server_.rig().source());
      return answer(std::move(decision.answer), keepOpen_);
    case WebAction::Answer:
      return answer(std::move(decision.answer), keepOpen_);
    case WebAction::Events:
      return startEvents(decision.answer);
    case WebAction::Set:
    case WebAction::Key:
      return startSet(decision);
  }
}

// Serializes the whole response into out_ and writes it under a fresh kRequestTimeoutMs deadline.
// After that it reads the next request, closes normally if the connection is not kept alive, or
// resets on a write error.
void Connection::answer(WebAnswer answer, bool keepOpen) {
  server_.say(kCommands, peer_ + " " + quoted(asked_) + " -> " + std::to_string(answer.status));
  http::response<http::string_body> response;
  response.version(11);
  response.result(static_cast<unsigned>(answer.status));
  for (const auto& [name, value] : answer.headers) response.insert(name, value);
  response.body() = std::move(answer.body);
  response.keep_alive(keepOpen);
  response.prepare_payload();
  // 204 and 304 have no body, and no length either.
  if (answer.status == 204 || answer.status == 304) response.erase(http::field::content_length);
  std::ostringstream bytes;
  bytes << response;
  out_ = bytes.str();
  stream_.expires_after(std::chrono::milliseconds(kRequestTimeoutMs));
  asio::async_write(stream_, asio::buffer(out_),
                    [self = shared_from_this(), keepOpen](ErrorCode error, std::size_t) {
                      if (self->shut_) return;
                      if (error) return self->shut(true);
                      if (!keepOpen) return self->shut(false);
                      self->readRequest();
                    });
}

// Sends the refusal with keep-alive off, shuts its own sending side, then reads and drops whatever
// the client still sends. This lasts until the client closes or kDrainTime runs out; that one
// deadline covers both the write and the drain.
void Connection::refuseAndDrain(int status, std::string_view message) {
  server_.say(kCommands, peer_ + " -> " + std::to_string(status) + ", " + std::string(message));
  WebAnswer refusal = errorAnswer(status, message);
  http::response<http::string_body> response;
  response.version(11);
  response.result(static_cast<unsigned>(status));
  for (const auto& [name, value] : refusal.headers) response.insert(name, value);
  response.body() = std::move(refusal.body);
  response.keep_alive(false);
  response.prepare_payload();
  std::ostringstream bytes;
  bytes << response;
  out_ = bytes.str();
  stream_.expires_after(kDrainTime);
  asio::async_write(stream_, asio::buffer(out_),
                    [self = shared_from_this()](ErrorCode error, std::size_t) {
                      if (self->shut_) return;
                      if (error) return self->shut(true);
                      ErrorCode ignored;
                      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      self->drain();
                    });
}

void Connection::drain() {
  stream_.async_read_some(asio::buffer(discard_),
                          [self = shared_from_this()](ErrorCode error, std::size_t) {
                            if (self->shut_) return;
                            if (error) return self->shut(false);
                            self->drain();
                          });
}

// Writes the response head itself, because the body has no end; the first event is the state the
// Server holds, which addViewer has just refreshed for a first viewer.
void Connection::startEvents(const WebAnswer& headers) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (const auto& [name, value] : headers.headers) head += name + ": " + value + "\r\n";
  // Without chunks the end of the body is the end of the connection, so the head says Connection:
  // close.
  head += chunked_ ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
  server_.say(kCommands, peer_ + " " + quoted(asked_) + " -> 200, events");
  viewer_ = true;
  server_.addViewer(this);
  // Reading is how the client's end is noticed, because a viewer's socket is otherwise only
  // written to.
  watchHangUp();
  sentState_ = server_.state();
  writeEvent(head + (chunked_ ? chunk(stateEvent(sentState_)) : stateEvent(sentState_)));
}

// A viewer sends nothing more; what it does send is dropped, and its end
// ends the stream.
void Connection::watchHangUp() {
  stream_.async_read_some(asio::buffer(discard_),
                          [self = shared_from_this()](ErrorCode error, std::size_t) {
                            if (self->shut_) return;
                            // A clean end (eof) closes normally; any other error resets.
                            if (error) return self->shut(error != asio::error::eof);
                            self->watchHangUp();
                          });
}

// Writes through the bare socket, so tcp_stream's deadline plays no part in a viewer's writes.
void Connection::writeEvent(std::string bytes) {
  writing_ = true;
  out_ = std::move(bytes);
  asio::async_write(stream_.socket(), asio::buffer(out_),
                    [self = shared_from_this()](ErrorCode error, std::size_t) {
                      self->writing_ = false;
                      if (self->shut_) return;
                      if (error) return self->shut(true);
                      self->wroteUs_ = platform::steadyMicroseconds();
                      // A reader slower than the changes gets the newest alone.
                      if (self->sentState_ != self->server_.state()) {
                        self->offer(self->server_.state());
                      }
                    });
}

// Skips while a write is in flight. writeEvent's handler catches up with the newest state once
// that write ends, so states in between are dropped.
void Connection::offer(const std::string& state) {
  if (writing_ || shut_ || state == sentState_) return;
  sentState_ = state;
  const std::string event = stateEvent(state);
  writeEvent(chunked_ ? chunk(event) : event);
}

// A keep-alive goes out only when nothing has been written for kKeepAliveUs; each finished event
// write restarts that time.
void Connection::keepAlive(std::int64_t nowUs) {
  if (writing_ || shut_ || nowUs - wroteUs_ < kKeepAliveUs) return;
  writeEvent(chunked_ ? chunk(kKeepAliveComment) : std::string(kKeepAliveComment));
}

// When beginSet gives nothing, the set is answered at once as NoDriver. Otherwise the set is
// checked at once, and only when it is still Waiting does the timer loop begin.
void Connection::startSet(const WebDecision& decision) {
  ControlBlock* block = server_.rig().source();
  waiting_ = beginSet(block, decision, server_.rig().setTimeoutMs, nowMs());
  if (!waiting_) return finishSet({SetOutcome::NoDriver, {}}, nullptr);
  waitingSinceUs_ = platform::steadyMicroseconds();
  const SetStanding standing = settleAll(block, *waiting_, nowMs());
  if (standing.outcome != SetOutcome::Waiting) return finishSet(standing, block);
  lookAtSet();
}

// Looks at the block again as the radio's semantics schedule it, until the
// set is carried out, refused or the driver gone.
void Connection::lookAtSet() {
  // The next look comes after what setLookAfterUs gives for the time waited so far, but never past
  // the deadline and never at a negative time; deadlineMs is on the same steady millisecond base
  // as nowMs.
  const std::int64_t nowUs = platform::steadyMicroseconds();
  const std::int64_t untilDeadlineUs = waiting_->deadlineMs * 1000 - nowUs;
  const std::int64_t afterUs =
      std::max<std::int64_t>(0, std::min(setLookAfterUs(nowUs - waitingSinceUs_), untilDeadlineUs));
  setTimer_.expires_after(std::chrono::microseconds(afterUs));
  setTimer_.async_wait([self = shared_from_this()](ErrorCode error) {
    // A timer cancelled by shut, or a connection already shut, ends the wait without an answer.
    if (error || self->shut_) return;
    const ControlBlock* block = self->server_.rig().source();
    const SetStanding standing = settleAll(block, *self->waiting_, nowMs());
    if (standing.outcome == SetOutcome::Waiting) return self->lookAtSet();
    self->finishSet(standing, block);
  });
}

void Connection::finishSet(const SetStanding& standing, const ControlBlock* block) {
  // waiting_ is cleared before answering, because the answer can lead to the next request on this
  // connection.
  waiting_.reset();
  answer(setAnswer(standing, block), keepOpen_);
}

// Resolves passively for listening, with a numeric port. Endpoints the resolver gives twice are
// kept once, so the same endpoint is not bound twice.
std::vector<tcp::endpoint> endpointsOf(asio::io_context& context, const ListenAddress& address,
                                       std::string& why) {
  tcp::resolver resolver(context);
  ErrorCode error;
  const auto results =
      resolver.resolve(address.host, std::to_string(address.port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error) {
    why = "cannot resolve \"" + address.host + "\": " + error.message();
    return {};
  }
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) {
    if (std::find(endpoints.begin(), endpoints.end(), entry.endpoint()) == endpoints.end()) {
      endpoints.push_back(entry.endpoint());
    }
  }
  return endpoints;
}

// Opens, sets reuse_address (except on Windows), binds and listens, stopping at the first error;
// that error's message goes into `why` together with the endpoint.
std::optional<tcp::acceptor> openAcceptor(asio::io_context& context, const tcp::endpoint& at,
                                          std::string& why) {
  tcp::acceptor acceptor(context);
  ErrorCode error;
  acceptor.open(at.protocol(), error);
#if !defined(_WIN32)
  // On Windows this would let another program take the port as well.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
  if (!error) acceptor.bind(at, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    why = "cannot listen on " + endpointText(at) + ": " + error.message();
    return std::nullopt;
  }
  return acceptor;
}

// 16 random bytes give a 32-digit hexadecimal id.
std::string newSessionId() {
  const std::optional<std::string> bytes = webplatform::randomBytes(16);
  // Without randomness there are no sessions: no id matches this one.
  return bytes ? hexDigits(*bytes) : std::string();
}

}  // namespace

// Opens every listener first, then builds the gate's settings from the addresses actually bound,
// and refuses to go on when listenRefusal objects. Only then does it serve, until SIGINT, SIGTERM
// or SIGHUP stops the io_context. Returns 1 with `why` set on failure, and 0 after a stop.
int serveWeb(const WebOptions& options, const std::string& token, Rig& rig,
             std::span<const PageFile> page, const Log& log, std::string& why) {
  asio::io_context context(1);
  std::vector<tcp::acceptor> acceptors;
  if (options.listen.empty()) {
    // Loopback, over IPv6 too where the system has it.
    for (const char* host : {"127.0.0.1", "::1"}) {
      const std::vector<tcp::endpoint> at = endpointsOf(context, {host, kDefaultWebPort}, why);
      std::optional<tcp::acceptor> acceptor;
      if (!at.empty()) acceptor = openAcceptor(context, at.front(), why);
      if (acceptor) acceptors.push_back(std::move(*acceptor));
      if (!acceptor && acceptors.empty()) {
        return 1;
      }
    }
  } else {
    // With -l, every endpoint that each address resolves to must open, or nothing is served.
    for (const ListenAddress& address : options.listen) {
      const std::vector<tcp::endpoint> endpoints = endpointsOf(context, address, why);
      if (endpoints.empty()) {
        return 1;
      }
      for (const tcp::endpoint& at : endpoints) {
        std::optional<tcp::acceptor> acceptor = openAcceptor(context, at, why);
        if (!acceptor) {
          return 1;
        }
        acceptors.push_back(std::move(*acceptor));
      }
    }
  }
  WebSettings settings;
  settings.token = token;
  settings.readOnly = options.readOnly;
  settings.allowOrigins = options.allowOrigins;
  // localhost, plus each bound address in bare lower-case form, are the names a Host header may
  // give; --host-name adds more.
  settings.hostNames = {"localhost"};
  std::vector<std::string> addresses;
  std::vector<std::string> described;
  for (const tcp::acceptor& acceptor : acceptors) {
    ErrorCode ignored;
    const tcp::endpoint at = acceptor.local_endpoint(ignored);
    addresses.push_back(addressText(at.address()));
    described.push_back(endpointText(at));
    settings.hostNames.push_back(hostOnly(addressText(at.address())));
    if (at.address().is_unspecified()) settings.anyAddress = true;
  }
  for (const std::string& name : options.hostNames) settings.hostNames.push_back(hostOnly(name));
  // The check runs on the bound addresses, so a name that resolved beyond loopback also needs a
  // token or --read-only.
  if (const std::optional<std::string> refusal =
          listenRefusal(addresses, !token.empty(), options.readOnly)) {
    why = *refusal;
    return 1;
  }
  // What a name such as localhost turned into, so a client knows what to give.
  log.say(kConnections, "listening on " + inWords(described));
  log.flush();

  // newSessionId is what WebGate calls for each fresh session id.
  WebGate gate(settings, newSessionId);
  Server server(context, gate, rig, page, log);
  server.listen(std::move(acceptors));
  asio::signal_set stops(context, SIGINT, SIGTERM);
#if defined(SIGHUP)
  stops.add(SIGHUP);
#endif
  stops.async_wait([&context](ErrorCode, int) { context.stop(); });
  context.run();
  log.flush();
  return 0;
}
