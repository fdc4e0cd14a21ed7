#include "rigd/server.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace {

struct Client {
  net::Socket socket = -1;
  std::string peer;  // address and port, for the log
  Session session;
  std::string unsent;  // answers the socket has not taken yet, from `sent` on
  std::size_t sent = 0;
  // Why it is let go: once its answers are out after a quit or a line too
  // long, at once otherwise. None while it is served.
  const char* leaving = nullptr;
  bool gone = false;
};

// Why a client that lets its answers pile up unread is let go: with a reset,
// since it would not take what is still on its way either.
constexpr const char* kReadsNone = "reads none of its answers";

// A burst of commands is answered from one read, in one write.
std::array<char, 64 * 1024> gReadBuffer;

bool allSent(const Client& client) {
  return client.sent == client.unsent.size();
}

// Hands the socket what it takes now. Returns why the client is to be let go
// at once: it went away, or lets its answers pile up unread; null otherwise.
const char* flush(Client& client) {
  while (!allSent(client)) {
    const net::Transfer transfer = net::send(client.socket, client.unsent.data() + client.sent,
                                             client.unsent.size() - client.sent);
    if (transfer.flow == net::Flow::Closed) return "gone before its answers";
    if (transfer.flow == net::Flow::WouldBlock) break;
    client.sent += transfer.bytes;
  }
  if (allSent(client)) {
    client.unsent.clear();
    client.sent = 0;
    // A burst's answers need not stay resident once they are out.
    if (client.unsent.capacity() > gReadBuffer.size()) client.unsent.shrink_to_fit();
    return nullptr;
  }
  if (client.unsent.size() - client.sent > kMaxUnsentBytes) return kReadsNone;
  // A client that reads, but never all, must not keep what it has read.
  if (client.sent > kMaxUnsentBytes) {
    client.unsent.erase(0, client.sent);
    client.sent = 0;
  }
  return nullptr;
}

// Reads what the client sent and answers it. Returns why it is to be let go
// at once; null otherwise.
const char* serveClient(Client& client, const RadioSource& radio, const Log& log) {
  const net::Transfer transfer =
      net::receive(client.socket, gReadBuffer.data(), gReadBuffer.size());
  if (transfer.flow == net::Flow::WouldBlock) return nullptr;
  if (transfer.flow == net::Flow::Closed) {
    // What it asked before it hung up may still reach it.
    flush(client);
    return "hung up";
  }
  const LineTrace trace = [&](std::string_view line, std::string_view answers) {
    log.say(kCommands, client.peer + " " + quoted(line) + " -> " + quoted(answers));
  };
  const SessionEnd end = feedSession(client.session, {gReadBuffer.data(), transfer.bytes}, radio,
                                     client.unsent, log.verbosity >= kCommands ? &trace : nullptr);
  if (end == SessionEnd::Close) {
    client.leaving = client.session.lineTooLong ? "sent a line too long" : "quit";
  }
  return flush(client);
}

void acceptClients(net::Socket listener, std::vector<Client>& clients, const Log& log) {
  Client client;
  while (net::accept(listener, client.socket, client.peer)) {
    if (clients.size() >= kMaxClients) {
      net::close(client.socket);
      log.say(kConnections,
              client.peer + " turned away: already " + std::to_string(kMaxClients) + " clients");
      continue;
    }
    log.say(kConnections, client.peer + " connected");
    clients.push_back(std::move(client));
    client = Client{};
  }
}

}  // namespace

void serve(const std::vector<net::Socket>& listeners, const RadioSource& radio, const Log& log) {
  std::vector<Client> clients;
  std::vector<net::Watch> watches;
  while (true) {
    watches.clear();
    for (net::Socket listener : listeners) watches.push_back({listener});
    for (const Client& client : clients) {
      // One on its way out is read no more: all it can still tell is an error.
      watches.push_back({client.socket, client.leaving == nullptr, !allSent(client)});
    }
    net::waitForEvents(watches);

    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      const net::Watch& watch = watches[listeners.size() + i];
      const char* why = nullptr;
      if (watch.writable) why = flush(client);
      if (why == nullptr && watch.readable) {
        why =
            client.leaving == nullptr ? serveClient(client, radio, log) : "gone before its answers";
      }
      if (why == nullptr && client.leaving != nullptr && allSent(client)) why = client.leaving;
      if (why != nullptr) {
        if (why == kReadsNone) {
          net::reset(client.socket);
        } else {
          net::close(client.socket);
        }
        client.gone = true;
        log.say(kConnections, client.peer + " disconnected: " + why);
      }
    }
    std::erase_if(clients, [](const Client& client) { return client.gone; });
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (watches[i].readable) acceptClients(listeners[i], clients, log);
    }
  }
}
