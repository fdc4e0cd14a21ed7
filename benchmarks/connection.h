// What the benchmarks of the bridge share, on Linux: a blocking TCP client as
// the radio programs are, and waiting for a server to listen.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "measuring.h"
#include "processes.h"

namespace measuring {

// No answer within this is a lost connection.
inline constexpr std::chrono::seconds kAnswerPatience{5};
inline constexpr std::chrono::seconds kStartPatience{5};

// A connection that went away or answered nothing in time.
struct Lost : Failure {
  using Failure::Failure;
};

// Sleeps until `until`, or until asked to stop.
inline void sleepUntil(Clock::time_point until) {
  while (!gStopped && Clock::now() < until) {
    std::this_thread::sleep_until(std::min(until, Clock::now() + std::chrono::milliseconds(100)));
  }
}

struct Address {
  std::string host;
  std::string port;

  std::string text() const {
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  }
};

// HOST:PORT, or [IPV6]:PORT.
inline std::optional<Address> parseAddress(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return {};
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return Address{std::string(host), std::string(text.substr(colon + 1))};
}

inline Address loopback(std::uint16_t port) {
  return {"127.0.0.1", std::to_string(port)};
}

// A TCP client, as the radio programs are: blocking, each command sent at once.
class Connection {
 public:
  explicit Connection(const Address& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0) {
      throw Failure("cannot resolve " + address.text());
    }
    for (const addrinfo* at = found; at != nullptr && fd_ < 0; at = at->ai_next) {
      fd_ = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
      if (fd_ >= 0 && connect(fd_, at->ai_addr, at->ai_addrlen) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    freeaddrinfo(found);
    if (fd_ < 0) throw Lost("cannot connect to " + address.text());
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kAnswerPatience);
    const timeval patience{static_cast<time_t>(seconds.count()), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(Connection&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection& operator=(Connection&&) = delete;

  int fd() const { return fd_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) throw Lost("the server stopped taking commands");
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // What one recv gives, as a client that reads each answer in one call.
  std::string receiveOnce() {
    std::string taken = std::move(buffer_);
    buffer_.clear();
    if (taken.empty()) fill(taken);
    return taken;
  }

  // The next line, without its newline.
  std::string line() {
    std::size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) fill(buffer_);
    std::string taken = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return taken;
  }

  // Puts back what was received past an answer, for line() to find.
  void keep(std::string_view rest) { buffer_.insert(0, rest); }

 private:
  void fill(std::string& into) {
    char chunk[4096];
    for (;;) {
      const ssize_t count = recv(fd_, chunk, sizeof chunk, 0);
      if (count > 0) {
        into.append(chunk, static_cast<std::size_t>(count));
        return;
      }
      if (count < 0 && errno == EINTR && !gStopped) continue;
      throw Lost(count == 0 ? "the server closed the connection" : "no answer in time");
    }
  }

  int fd_ = -1;
  std::string buffer_;
};

// Waits until the server takes connections.
inline void awaitListening(Process& server, const std::string& name, std::uint16_t port) {
  const Clock::time_point giveUp = Clock::now() + kStartPatience;
  for (;;) {
    stopIfAsked();
    try {
      Connection probe(loopback(port));
      return;
    } catch (const Lost&) {
    }
    if (!server.running()) {
      if (server.exitCode() == 127) throw Failure("cannot run " + name);
      throw Failure(name + " ended with " + std::to_string(*server.exitCode()) +
                    " instead of listening on port " + std::to_string(port));
    }
    if (Clock::now() > giveUp)
      throw Failure(name + " does not listen on port " + std::to_string(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace measuring
