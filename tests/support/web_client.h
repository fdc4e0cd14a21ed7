// Test support: tq615web under test on a port the system chose, and a small
// HTTP client of it over TcpClient.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/tcp_client.h"
#include "support/terminal.h"

struct StartedWeb {
  std::unique_ptr<ProgramSession> session;  // killed by its PID when dropped
  std::uint16_t port = 0;                   // 0: it did not start; `session` says why
};

// Starts tq615web with `options` on 127.0.0.1 at a port the system chooses,
// saying what it does (-v), and waits until it listens.
StartedWeb launchWeb(const std::vector<std::string>& options = {});

struct HttpReply {
  int status = 0;  // 0: no answer before the connection closed or patience ran out
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// "METHOD TARGET HTTP/1.1" with Host, `headers` (each "Name: value") and
// `body`, and Connection: close.
std::string httpRequest(const std::string& method, const std::string& target,
                        const std::vector<std::string>& headers = {}, const std::string& body = "");
// A JSON request that changes something, as the page sends it.
std::string jsonRequest(const std::string& method, const std::string& target,
                        const std::string& body, const std::vector<std::string>& headers = {});

// Sends `request` on a new connection and reads the answer to the end.
HttpReply askWeb(std::uint16_t port, const std::string& request);
// The answer at the start of `bytes`.
HttpReply parseReply(const std::string& bytes);
