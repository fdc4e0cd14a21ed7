// Test support: a TCP client of a server on the loopback address, which can
// also misbehave as real clients do: read nothing, or reset the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A port of 127.0.0.1 that the kernel handed out as free a moment ago.
std::uint16_t unusedPort();

class TcpClient {
 public:
  // Connects to 127.0.0.1:`port`. A `receiveBuffer` other than 0 bounds what
  // the kernel takes in for it, so that unread answers back up at the server.
  explicit TcpClient(std::uint16_t port, int receiveBuffer = 0);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return socket_ >= 0; }
  // Sends all of `bytes`; false once the server has let the client go.
  bool send(std::string_view bytes);
  // What came until `count` bytes had, the server closed or `patience` ran out.
  std::string receive(std::size_t count, std::chrono::milliseconds patience);
  // One line with its end, or what came of it until the server closed or
  // `patience` ran out.
  std::string receiveLine(std::chrono::milliseconds patience);
  // Reads and drops everything until the server closes the connection: how
  // many bytes came before the end, or none when it is still open after `patience`.
  std::optional<std::size_t> readToEnd(std::chrono::milliseconds patience);
  // Waits, reading nothing, until the server resets the connection; false
  // when it is still open after `patience`.
  bool waitForReset(std::chrono::milliseconds patience);
  // Ends what it sends, and goes on reading.
  void finishSending();
  // Closes with a reset instead of an orderly end, whatever is still unread.
  void reset();

 private:
  // Adds what the server sends next to what is pending; false when it closed
  // or nothing came before `deadline`.
  bool receiveMore(std::chrono::steady_clock::time_point deadline);

  int socket_ = -1;
  std::string pending_;  // received beyond what was asked for so far
};
