// Winsock 2 and WSAPoll for the bridge.
//
// The layout of divisions is as follows:
//   Console events  stop at once on Ctrl+C, Ctrl+Break, closing the console
//   Listening       every address a name gives, non-blocking, never shared
//   Clients         accept, receive, send, close, reset
//   Waiting         one WSAPoll
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>
// After winsock2.h, for the keepalive settings.
#include <mstcpip.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/win32_process.h"
#include "rigd/net_platform.h"

namespace net {

// --- Console events --------------------------------------------------------------

// Clients hold their own sockets, so the process can end right away.
void start() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  platform::endOnConsoleStop();
}

// --- Listening -------------------------------------------------------------------

namespace {

// The system's text for a Winsock error, on one line.
std::string describeError(int error) {
  return platform::win32ErrorText(static_cast<DWORD>(error));
}

std::string describe(const sockaddr* address, int length) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (getnameinfo(address, static_cast<socklen_t>(length), host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  const bool six = address->sa_family == AF_INET6;
  return (six ? "[" : "") + std::string(host) + (six ? "]:" : ":") + port;
}

void setOption(SOCKET socket, int level, int name, int value) {
  setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

bool makeNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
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
    why = std::string("cannot listen on \"") + address + "\": " + describeError(error);
    return false;
  }
  const bool several = found->ai_next != nullptr;
  bool ok = true;
  for (const addrinfo* at = found; at != nullptr && ok; at = at->ai_next) {
    const SOCKET socket = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    ok = socket != INVALID_SOCKET;
    if (ok) {
      // Without this another program could bind the same port with
      // SO_REUSEADDR and take clients meant for the bridge.
      setOption(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
      // "::" alone takes IPv4 clients too; where a name gives both families,
      // each socket keeps to its own.
      if (at->ai_family == AF_INET6) {
        setOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, several ? 1 : 0);
      }
      ok = makeNonBlocking(socket) &&
           bind(socket, at->ai_addr, static_cast<int>(at->ai_addrlen)) == 0 &&
           ::listen(socket, SOMAXCONN) == 0;
      if (ok) {
        listeners.push_back(static_cast<Socket>(socket));
        described.push_back(describe(at->ai_addr, static_cast<int>(at->ai_addrlen)));
      } else {
        const int error = WSAGetLastError();
        // A port held with SO_EXCLUSIVEADDRUSE is refused with WSAEACCES.
        const bool inUse = error == WSAEADDRINUSE || error == WSAEACCES;
        why = "cannot listen on " + describe(at->ai_addr, static_cast<int>(at->ai_addrlen)) + ": " +
              (inUse ? "port " + service + " is in use" : describeError(error));
        closesocket(socket);
      }
    } else {
      why = "cannot listen: " + describeError(WSAGetLastError());
    }
  }
  freeaddrinfo(found);
  return ok;
}

// --- Clients ---------------------------------------------------------------------

Acceptance accept(Socket listener, Socket& client, std::string& peer) {
  sockaddr_storage address{};
  int length = sizeof address;
  SOCKET socket;
  do {
    socket =
        ::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&address), &length);
  } while (socket == INVALID_SOCKET && WSAGetLastError() == WSAECONNRESET);
  if (socket == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    return error == WSAEMFILE || error == WSAENOBUFS ? Acceptance::OutOfResources
                                                     : Acceptance::None;
  }
  // A client that could block a call would hold up every other one.
  if (!makeNonBlocking(socket)) {
    closesocket(socket);
    return Acceptance::None;
  }
  // Each answer goes out as soon as it is written, not held for the next.
  setOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
  // A peer that vanished without a word is found out after a minute of
  // silence and the probes that follow it.
  tcp_keepalive keepAlive{1, 60000, 10000};
  DWORD returned = 0;
  WSAIoctl(socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr,
           nullptr);
  client = static_cast<Socket>(socket);
  peer = describe(reinterpret_cast<sockaddr*>(&address), length);
  return Acceptance::Accepted;
}

namespace {

Transfer outcome(int result) {
  if (result > 0) return {Flow::Moved, static_cast<std::size_t>(result)};
  if (result == 0) return {Flow::Ended, 0};
  if (result == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return {Flow::WouldBlock, 0};
  }
  return {Flow::Closed, 0};
}

int clamped(std::size_t size) {
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

}  // namespace

Transfer receive(Socket socket, char* buffer, std::size_t size) {
  return outcome(recv(static_cast<SOCKET>(socket), buffer, clamped(size), 0));
}

Transfer send(Socket socket, const char* data, std::size_t size) {
  return outcome(::send(static_cast<SOCKET>(socket), data, clamped(size), 0));
}

void close(Socket socket) {
  closesocket(static_cast<SOCKET>(socket));
}

void reset(Socket socket) {
  const linger now{1, 0};
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER,
             reinterpret_cast<const char*>(&now), sizeof now);
  close(socket);
}

// --- Waiting ---------------------------------------------------------------------

void waitForEvents(std::vector<Watch>& watches, std::int64_t timeoutUs) {
  static std::vector<WSAPOLLFD> polled;
  polled.clear();
  for (const Watch& watch : watches) {
    // WSAPoll refuses any other request, POLLPRI among them.
    const short events =
        static_cast<short>((watch.wantRead ? POLLRDNORM : 0) | (watch.wantWrite ? POLLWRNORM : 0));
    polled.push_back({static_cast<SOCKET>(watch.socket), events, 0});
  }
  // Whole milliseconds, rounded up, so that a short wait is not a busy one.
  const INT timeoutMs =
      timeoutUs < 0 ? -1
                    : static_cast<INT>(std::min<std::int64_t>((timeoutUs + 999) / 1000, INT_MAX));
  if (WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs) == SOCKET_ERROR) {
    // Out of memory for the wait: try again later rather than at once.
    if (WSAGetLastError() != WSAEINTR) Sleep(100);
    for (Watch& watch : watches) watch.readable = watch.writable = false;
    return;
  }
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const short events = polled[i].revents;
    watches[i].readable = (events & (POLLRDNORM | POLLERR | POLLHUP | POLLNVAL)) != 0;
    watches[i].writable = (events & POLLWRNORM) != 0;
  }
}

}  // namespace net
