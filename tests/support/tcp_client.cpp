/*
 * Gives tests a loopback TCP client and a way to pick a free port. TcpClient connects when
 * constructed, with a 5 s send timeout and an optional receive buffer size. receiveMore appends
 * incoming bytes to pending_, from which receive and receiveLine hand out exact pieces and keep
 * the rest for later calls. readToEnd and waitForReset watch for the end of a connection, while
 * reset and finishSending cause one.
 */
#include "support/tcp_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped to zero, so poll never gets a negative, endless timeout once the deadline has passed.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::uint16_t unusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reports.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  // The socket is closed before returning, so the port is only known free at this moment and
  // another process may take it first.
  close(fd);
  return ntohs(address.sin_port);
}

TcpClient::TcpClient(std::uint16_t port, int receiveBuffer) {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  // Before connecting, or the window is already agreed on.
  if (receiveBuffer > 0) {
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  // A server that stops reading must not hang the test.
  const timeval patience{5, 0};
  setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  const sockaddr_in address = loopback(port);
  // On failure socket_ is -1; send then fails, and reads wait out their patience with nothing.
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(socket_);
    socket_ = -1;
  }
}

TcpClient::~TcpClient() {
  if (socket_ >= 0) close(socket_);
}

bool TcpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // Zero, or any error but EINTR, ends with false; this includes the send timeout set in the
    // constructor.
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool TcpClient::receiveMore(Clock::time_point deadline) {
  pollfd readable{socket_, POLLIN, 0};
  if (poll(&readable, 1, millisecondsUntil(deadline)) <= 0) return false;
  char buffer[4096];
  const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::string TcpClient::receive(std::size_t count, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  while (pending_.size() < count && receiveMore(deadline)) {
  }
  // When fewer than count bytes came, substr returns what is there, so the result may be short.
  const std::string taken = pending_.substr(0, count);
  pending_.erase(0, taken.size());
  return taken;
}

std::string TcpClient::receiveLine(std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  while (pending_.find('\n') == std::string::npos && receiveMore(deadline)) {
  }
  const std::size_t end = pending_.find('\n');
  // The bytes are already pending, so receive with zero patience only splits them; with no newline
  // by the deadline, everything pending is returned.
  return receive(end == std::string::npos ? pending_.size() : end + 1,
                 std::chrono::milliseconds{0});
}

std::optional<std::size_t> TcpClient::readToEnd(std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  std::size_t total = pending_.size();
  // Bytes already pending count toward the total and are dropped.
  pending_.clear();
  while (true) {
    pollfd readable{socket_, POLLIN, 0};
    if (poll(&readable, 1, millisecondsUntil(deadline)) <= 0) return std::nullopt;
    char buffer[64 * 1024];
    const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return total;  // the end, orderly or by a reset
    total += static_cast<std::size_t>(got);
  }
}

bool TcpClient::waitForReset(std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  while (true) {
    // No events asked for: an error or a hang-up is reported all the same,
    // answers waiting unread are not.
    pollfd watch{socket_, 0, 0};
    const int ready = poll(&watch, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // True once the peer has reset or closed the connection; false when the deadline passed first.
    return ready > 0;
  }
}

void TcpClient::reset() {
  // Linger on with zero time makes close send a reset instead of an orderly end, dropping unsent
  // data.
  const linger now{1, 0};
  setsockopt(socket_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(socket_);
  socket_ = -1;
}

void TcpClient::finishSending() {
  // Half-closes the connection: the peer reads end of file while this side can still receive.
  shutdown(socket_, SHUT_WR);
}
