// POSIX sockets and poll for the bridge.
//
// The layout of divisions is as follows:
//   Signals       stop at once on request; never on a peer that went away
//   Listening     every address a name gives, non-blocking
//   Clients       accept, receive, send, close, reset
//   Waiting       one poll
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "rigd/net_platform.h"

namespace net {
namespace {

// --- Signals ---------------------------------------------------------------------

// Clients hold their own sockets and the block needs no putting back, so a
// request to stop can end the process right inside the handler.
void onStopSignal(int) {
  _exit(0);
}

}  // namespace

void start() {
  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &stop, nullptr);
  // A client that resets mid-answer fails that send, not the process.
  signal(SIGPIPE, SIG_IGN);
}

// --- Listening -------------------------------------------------------------------

namespace {

std::string describe(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  const bool six = address->sa_family == AF_INET6;
  return (six ? "[" : "") + std::string(host) + (six ? "]:" : ":") + port;
}

constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 5;
constexpr timespec kRetryPause{0, 100000000};

void setOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

bool listen(const char* address, std::uint16_t port, std::vector<Socket>& listeners,
            std::vector<std::string>& described, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = getaddrinfo(address, service.c_str(), &hints, &found); error != 0) {
    why = std::string("cannot listen on \"") + address + "\": " + gai_strerror(error);
    return false;
  }
  const bool several = found->ai_next != nullptr;
  bool ok = true;
  for (const addrinfo* at = found; at != nullptr && ok; at = at->ai_next) {
    const int fd =
        socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    ok = fd >= 0;
    if (ok) {
      // Restarted at once, the bridge gets its port back from connections
      // still closing.
      setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
      // "::" alone takes IPv4 clients too; where a name gives both families,
      // each socket keeps to its own.
      if (at->ai_family == AF_INET6) setOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, several ? 1 : 0);
      ok = bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
      if (ok) {
        listeners.push_back(fd);
        described.push_back(describe(at->ai_addr, at->ai_addrlen));
      } else {
        const int error = errno;
        why = "cannot listen on " + describe(at->ai_addr, at->ai_addrlen) + ": " +
              (error == EADDRINUSE ? "port " + service + " is in use" : std::strerror(error));
        ::close(fd);
      }
    } else {
      why = std::string("cannot listen: ") + std::strerror(errno);
    }
  }
  freeaddrinfo(found);
  return ok;
}

// --- Clients ---------------------------------------------------------------------

Acceptance accept(Socket listener, Socket& client, std::string& peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int fd;
  do {
    fd = accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&address), &length,
                 SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (fd < 0) {
    const bool starved = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    return starved ? Acceptance::OutOfResources : Acceptance::None;
  }
  // Each answer goes out as soon as it is written, not held for the next.
  setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  // A peer that vanished without a word (a machine switched off, a cable
  // pulled) is found out after a minute of silence and five unanswered probes.
  setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
  client = fd;
  peer = describe(reinterpret_cast<sockaddr*>(&address), length);
  return Acceptance::Accepted;
}

namespace {

Transfer outcome(ssize_t result) {
  if (result > 0) return {Flow::Moved, static_cast<std::size_t>(result)};
  if (result == 0) return {Flow::Ended, 0};
  if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return {Flow::WouldBlock, 0};
  }
  return {Flow::Closed, 0};
}

}  // namespace

Transfer receive(Socket socket, char* buffer, std::size_t size) {
  return outcome(recv(static_cast<int>(socket), buffer, size, 0));
}

Transfer send(Socket socket, const char* data, std::size_t size) {
  return outcome(::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL));
}

void close(Socket socket) {
  ::close(static_cast<int>(socket));
}

void reset(Socket socket) {
  const linger now{1, 0};
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(socket);
}

// --- Waiting ---------------------------------------------------------------------

void waitForEvents(std::vector<Watch>& watches, std::int64_t timeoutUs) {
  static std::vector<pollfd> polled;
  polled.clear();
  for (const Watch& watch : watches) {
    const short events =
        static_cast<short>((watch.wantRead ? POLLIN : 0) | (watch.wantWrite ? POLLOUT : 0));
    polled.push_back({static_cast<int>(watch.socket), events, 0});
  }
  // ppoll, for the sub-millisecond looks at a radio that follows fast.
  timespec timeout{static_cast<time_t>(timeoutUs / 1000000),
                   static_cast<long>(timeoutUs % 1000000 * 1000)};
  const int ready =
      ppoll(polled.data(), polled.size(), timeoutUs < 0 ? nullptr : &timeout, nullptr);
  if (ready < 0) {
    // Out of memory for the wait: try again later rather than at once.
    if (errno != EINTR) nanosleep(&kRetryPause, nullptr);
    for (Watch& watch : watches) watch.readable = watch.writable = false;
    return;
  }
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const short events = polled[i].revents;
    watches[i].readable = (events & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
    watches[i].writable = (events & POLLOUT) != 0;
  }
}

}  // namespace net
