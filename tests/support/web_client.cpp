/*
 * Starts tq615web through ProgramSession, learns its port from its own -v output, and then talks
 * to it one request per connection: httpRequest builds the bytes, askWeb sends them over a
 * TcpClient and reads until the server closes, and parseReply splits the reply into status,
 * headers and body. Every request asks for Connection: close, which lets askWeb take the end of
 * the connection as the end of the reply.
 */
#include "support/web_client.h"

#include <cctype>
#include <cstdlib>

#include "support/run_program.h"

StartedWeb launchWeb(const std::vector<std::string>& options) {
  StartedWeb started;
  std::vector<std::string> argv = {TQ615WEB_PATH, "-v"};
  bool listening = false;
  for (const std::string& option : options) listening = listening || option == "-l";
  if (!listening) argv.insert(argv.end(), {"-l", "127.0.0.1:0"});
  argv.insert(argv.end(), options.begin(), options.end());
  started.session = std::make_unique<ProgramSession>(argv);
  const std::string said = "listening on 127.0.0.1:";
  if (!started.session->waitFor([&said](const std::string& out) {
        const std::size_t at = out.find(said);
        return at != std::string::npos &&
               out.find_first_not_of("0123456789", at + said.size()) != std::string::npos;
      })) {
    // The port stays 0; the session's output tells why.
    return started;
  }
  const std::string& out = started.session->output();
  started.port = static_cast<std::uint16_t>(std::atoi(out.c_str() + out.find(said) + said.size()));
  return started;
}

std::string httpRequest(const std::string& method, const std::string& target,
                        const std::vector<std::string>& headers, const std::string& body) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  // Content-Length goes with any body, and with PATCH and POST even when the body is empty, as 0.
  if (!body.empty() || method == "PATCH" || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return request + "Connection: close\r\n\r\n" + body;
}

std::string jsonRequest(const std::string& method, const std::string& target,
                        const std::string& body, const std::vector<std::string>& headers) {
  std::vector<std::string> all = {"Content-Type: application/json"};
  all.insert(all.end(), headers.begin(), headers.end());
  return httpRequest(method, target, all, body);
}

HttpReply parseReply(const std::string& bytes) {
  HttpReply reply;
  const std::size_t end = bytes.find("\r\n\r\n");
  if (!bytes.starts_with("HTTP/1.1 ") || end == std::string::npos) return reply;
  // Offset 9 is just past "HTTP/1.1 "; atoi reads the code and stops at the space after it.
  reply.status = std::atoi(bytes.c_str() + 9);
  // Each header line up to the blank line is split at its first colon, its name lowered and the
  // spaces after the colon skipped, so "Content-Type:  text/html" is stored as content-type with
  // text/html. A repeated header keeps its last value.
  std::size_t line = bytes.find("\r\n") + 2;
  while (line < end) {
    const std::size_t next = bytes.find("\r\n", line);
    const std::string header = bytes.substr(line, next - line);
    const std::size_t colon = header.find(':');
    std::string name = header.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t value = header.find_first_not_of(' ', colon + 1);
    reply.headers[name] = value == std::string::npos ? "" : header.substr(value);
    line = next + 2;
  }
  // Everything after the blank line, unchecked against Content-Length.
  reply.body = bytes.substr(end + 4);
  return reply;
}

HttpReply askWeb(std::uint16_t port, const std::string& request) {
  TcpClient client(port);
  // A failed connect or send gives status 0.
  if (!client.connected() || !client.send(request)) return {};
  // Reads up to 1 MiB, or less if the server closes first.
  return parseReply(client.receive(1 << 20, kPatience));
}
