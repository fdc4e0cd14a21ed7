#include "rigd/server.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.h"

namespace {

struct Client {
  net::Socket socket = -1;
  std::string peer;  // address and port, for the log
  Session session;
  std::string unsent;          // answers the socket has not taken yet
  std::int64_t heardUs = 0;    // when it last sent anything, or came
  std::int64_t waitingUs = 0;  // when its set began to wait for the radio
  // Why it is let go: once its answers are out after a quit, a line too long
  // or its end of sending, at once otherwise. None while it is served.
  const char* leaving = nullptr;
  bool gone = false;
};

// How long a listener is left alone after the system had no descriptor or
// memory for its client, so that the waiting client is not tried in a loop.
constexpr std::int64_t kAcceptPauseUs = 250000;

// A burst of commands is read at once.
std::array<char, kReadChunk> gReadBuffer;

bool allSent(const Client& client) {
  return client.unsent.empty();
}

// Hands the socket what it takes now. Returns why the client is to be let go
// at once, if it went away; null otherwise.
const char* flush(Client& client) {
  std::size_t sent = 0;
  while (sent < client.unsent.size()) {
    const net::Transfer transfer =
        net::send(client.socket, client.unsent.data() + sent, client.unsent.size() - sent);
    if (transfer.flow == net::Flow::WouldBlock) break;
    if (transfer.flow != net::Flow::Moved) return "gone before its answers";
    sent += transfer.bytes;
  }
  // What the client has taken need not stay resident.
  client.unsent.erase(0, sent);
  if (client.unsent.capacity() > 2 * kAnswerRoom) client.unsent.shrink_to_fit();
  return nullptr;
}

// Answers what the client has sent, as far as the radio and its unread
// answers let it, and notes why it is to be let go once they are out.
// Returns how many bytes of answers it added.
std::size_t answer(Client& client, Rig& rig, std::int64_t nowUs, const Log& log) {
  const std::size_t before = client.unsent.size();
  const bool wasWaiting = client.session.pending.has_value();
  const CommandTrace trace = [&](std::string_view command, std::string_view answers) {
    log.say(kCommands, client.peer + " " + quoted(command) + " -> " + quotedPrefix(answers));
  };
  const SessionEnd end = serveSession(client.session, rig, nowUs / 1000, client.unsent, kAnswerRoom,
                                      log.verbosity >= kCommands ? &trace : nullptr);
  const std::size_t added = client.unsent.size() - before;
  // The set waiting now is a new one, unless one waited before and nothing
  // was answered since: nothing after a waiting set is answered before it.
  if (client.session.pending && (!wasWaiting || added > 0)) client.waitingUs = nowUs;
  if (client.session.input.capacity() > 2 * kReadChunk) client.session.input.shrink_to_fit();
  if (end == SessionEnd::Close) {
    client.leaving = client.session.lineTooLong ? "sent a line too long" : "quit";
  } else if (client.session.ended && !client.session.pending && client.session.input.empty()) {
    client.leaving = "hung up";
  }
  return added;
}

// Whether the client has commands that could be answered now.
bool answerable(const Client& client) {
  return client.leaving == nullptr && client.unsent.size() < kAnswerRoom &&
         (client.session.pending || !client.session.input.empty() || client.session.ended);
}

// Reads what the client sent. Returns why it is to be let go at once; null
// otherwise.
const char* receive(Client& client, std::int64_t nowUs) {
  const std::size_t room = kReadChunk - std::min(kReadChunk, client.session.input.size());
  const net::Transfer transfer = net::receive(client.socket, gReadBuffer.data(), room);
  switch (transfer.flow) {
    case net::Flow::WouldBlock:
      break;
    case net::Flow::Moved:
      client.heardUs = nowUs;
      client.session.input.append(gReadBuffer.data(), transfer.bytes);
      break;
    case net::Flow::Ended:
      // What it asked before it stopped sending is still answered.
      client.session.ended = true;
      break;
    case net::Flow::Closed:
      return "hung up";
  }
  return nullptr;
}

// Whether more of what the client sends is to be read now: not while its
// commands or answers pile up, nor after its end.
bool wantsInput(const Client& client) {
  return client.leaving == nullptr && !client.session.ended &&
         client.session.input.size() < kReadChunk && client.unsent.size() < kAnswerRoom;
}

void letGo(Client& client, const char* why, const Log& log) {
  net::close(client.socket);
  client.gone = true;
  log.say(kConnections, client.peer + " disconnected: " + why);
}

// Makes room for one more client: the one silent longest goes, with a reset,
// since it may hold answers it will never read.
void makeRoom(std::vector<Client>& clients, const std::string& newcomer, const Log& log) {
  const auto silent =
      std::min_element(clients.begin(), clients.end(),
                       [](const Client& a, const Client& b) { return a.heardUs < b.heardUs; });
  net::reset(silent->socket);
  log.say(kQuiet, silent->peer + " let go, silent longest of " + std::to_string(kMaxClients) +
                      " clients, to make room for " + newcomer);
  clients.erase(silent);
}

// Takes the clients waiting on `listener`, until none waits or the system has
// no descriptor or memory for the next.
net::Acceptance acceptClients(net::Socket listener, std::vector<Client>& clients,
                              std::int64_t nowUs, const Log& log) {
  Client client;
  while (true) {
    const net::Acceptance acceptance = net::accept(listener, client.socket, client.peer);
    if (acceptance != net::Acceptance::Accepted) return acceptance;
    if (clients.size() >= kMaxClients) makeRoom(clients, client.peer, log);
    log.say(kConnections, client.peer + " connected");
    client.heardUs = nowUs;
    clients.push_back(std::move(client));
    client = Client{};
  }
}

// How long the loop may sleep: for ever, unless a set waits for the radio,
// the listeners rest or the log waits for standard error.
std::int64_t sleepUs(const std::vector<Client>& clients, std::int64_t nowUs,
                     std::int64_t acceptAgainUs, const Log& log) {
  std::int64_t sleep = acceptAgainUs > nowUs ? acceptAgainUs - nowUs : -1;
  const auto atMost = [&sleep](std::int64_t us) {
    us = std::max<std::int64_t>(us, 0);
    sleep = sleep < 0 ? us : std::min(sleep, us);
  };
  if (log.backlogged()) atMost(std::int64_t{kLogRetryMs} * 1000);
  for (const Client& client : clients) {
    // One whose answers wait unread is looked at again once it reads.
    if (!client.session.pending || !answerable(client)) continue;
    atMost(setLookAfterUs(nowUs - client.waitingUs));
    atMost(client.session.pending->deadlineMs * 1000 - nowUs);
  }
  return sleep;
}

}  // namespace

void serve(const std::vector<net::Socket>& listeners, Rig& rig, const Log& log) {
  // Within one pass the radio is looked up once: every command answered in
  // it, and every set that waits, finds the block as that look found it, so
  // that 32 waiting sets cost one look a wake, not 32.
  const RadioSource lookUp = std::move(rig.source);
  std::optional<ControlBlock*> looked;
  rig.source = [&] {
    if (!looked) looked = lookUp();
    return *looked;
  };
  std::vector<Client> clients;
  std::vector<net::Watch> watches;
  std::int64_t acceptAgainUs = 0;
  bool starved = false;  // the last accept found no descriptor or memory
  while (true) {
    std::int64_t nowUs = platform::steadyMicroseconds();
    const bool accepting = acceptAgainUs <= nowUs;
    watches.clear();
    for (net::Socket listener : listeners) watches.push_back({listener, accepting});
    for (const Client& client : clients) {
      watches.push_back({client.socket, wantsInput(client), !allSent(client)});
    }
    net::waitForEvents(watches, sleepUs(clients, nowUs, acceptAgainUs, log));

    nowUs = platform::steadyMicroseconds();
    looked.reset();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      const net::Watch& watch = watches[listeners.size() + i];
      const char* why = nullptr;
      if (watch.writable) why = flush(client);
      // Not asked to read, it can only be telling of an error or a hang-up.
      if (why == nullptr && watch.readable) {
        why = watch.wantRead ? receive(client, nowUs) : "gone before its answers";
      }
      // Answers as long as the socket takes them: what is left of the
      // client's commands may otherwise wait for an event that never comes.
      while (why == nullptr && answerable(client)) {
        const std::size_t added = answer(client, rig, nowUs, log);
        why = flush(client);
        if (added == 0 || !allSent(client)) break;
      }
      if (why == nullptr && client.leaving != nullptr && allSent(client)) why = client.leaving;
      if (why != nullptr) letGo(client, why, log);
    }
    std::erase_if(clients, [](const Client& client) { return client.gone; });
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (!watches[i].readable) continue;
      const bool wasStarved =
          std::exchange(starved, acceptClients(listeners[i], clients, nowUs, log) ==
                                     net::Acceptance::OutOfResources);
      if (!starved) continue;
      acceptAgainUs = nowUs + kAcceptPauseUs;
      if (!wasStarved) log.say(kQuiet, "out of descriptors or memory: new clients wait");
    }
    log.flush();
  }
}
