#include "rigd/server.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace {

struct Client {
  net::Socket socket = -1;
  Session session;
  std::string unsent;  // answers the socket has not taken yet, from `sent` on
  std::size_t sent = 0;
  bool closing = false;  // asked to quit, or sent a line too long: goes once the answers are out
  bool gone = false;
};

// A burst of commands is answered from one read, in one write.
std::array<char, 64 * 1024> gReadBuffer;

// Hands the socket what it takes now. False when the client is to be let go:
// it went away, or lets its answers pile up unread.
bool flush(Client& client) {
  while (client.sent < client.unsent.size()) {
    const net::Transfer transfer = net::send(client.socket, client.unsent.data() + client.sent,
                                             client.unsent.size() - client.sent);
    if (transfer.flow == net::Flow::Closed) return false;
    if (transfer.flow == net::Flow::WouldBlock) break;
    client.sent += transfer.bytes;
  }
  if (client.sent == client.unsent.size()) {
    client.unsent.clear();
    client.sent = 0;
    // A burst's answers need not stay resident once they are out.
    if (client.unsent.capacity() > gReadBuffer.size()) client.unsent.shrink_to_fit();
  }
  return client.unsent.size() - client.sent <= kMaxUnsentBytes;
}

// Reads what the client sent and answers it; false when it is to be let go.
bool serveClient(Client& client, const RadioSource& radio) {
  const net::Transfer transfer =
      net::receive(client.socket, gReadBuffer.data(), gReadBuffer.size());
  if (transfer.flow == net::Flow::WouldBlock) return true;
  if (transfer.flow == net::Flow::Closed) {
    // What it asked before it hung up may still reach it.
    flush(client);
    return false;
  }
  const SessionEnd end =
      feedSession(client.session, {gReadBuffer.data(), transfer.bytes}, radio, client.unsent);
  if (end == SessionEnd::Close) client.closing = true;
  return flush(client) && !(client.closing && client.unsent.empty());
}

void acceptClients(net::Socket listener, std::vector<Client>& clients) {
  net::Socket socket;
  std::string peer;
  while (net::accept(listener, socket, peer)) {
    if (clients.size() >= kMaxClients) {
      net::close(socket);
      continue;
    }
    Client client;
    client.socket = socket;
    clients.push_back(std::move(client));
  }
}

}  // namespace

void serve(const std::vector<net::Socket>& listeners, const RadioSource& radio) {
  std::vector<Client> clients;
  std::vector<net::Watch> watches;
  while (true) {
    watches.clear();
    for (net::Socket listener : listeners) watches.push_back({listener});
    for (const Client& client : clients) {
      watches.push_back({client.socket, !client.closing, client.sent < client.unsent.size()});
    }
    net::waitForEvents(watches);

    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      const net::Watch& watch = watches[listeners.size() + i];
      bool keep = true;
      if (watch.writable) keep = flush(client) && !(client.closing && client.unsent.empty());
      // A client on its way out is read no more: all it can still tell is an error.
      if (keep && watch.readable) keep = !client.closing && serveClient(client, radio);
      if (!keep) {
        net::close(client.socket);
        client.gone = true;
      }
    }
    std::erase_if(clients, [](const Client& client) { return client.gone; });
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (watches[i].readable) acceptClients(listeners[i], clients);
    }
  }
}
