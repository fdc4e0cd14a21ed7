// The bridge as its network clients meet it, beside Hamlib's rigctld with its
// dummy radio on the same work: round trips, a burst, many clients at once,
// the cost of a set, memory, and the system calls of idle clients; then the
// bridge alone: sets that wait for the driver played here, others' answers
// while sets wait out their deadline, and memory under clients that never
// read. Both servers run here on free loopback ports; the bridge serves a
// block published here. Run by hand; it asserts nothing.
//
//   bridge_benchmark [PATH-TO-tq615rigd]     both servers, one table
//   bridge_benchmark --round-trip HOST:PORT  the round trip of `f` alone, against
//                                            a server that already runs
//   bridge_benchmark --soak SECONDS          the bridge under Gpredict's and
//                                            WSJT-X's traffic while tq615sim
//                                            stops and starts every 10 s
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "measuring.h"
#include "processes.h"
#include "shared/control_block.h"
#include "support/example_radio.h"
#include "support/following_driver.h"
#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;
using measuring::Clock;
using measuring::Failure;
using measuring::freePort;
using measuring::gStopped;
using measuring::loadAverage;
using measuring::mebibytes;
using measuring::milliseconds;
using measuring::percentile;
using measuring::printRow;
using measuring::Process;
using measuring::statusBytes;
using measuring::stopIfAsked;
using measuring::systemCalls;
using measuring::toMilliseconds;

constexpr int kRoundTrips = 2000;
// Round trips come in turns, bridge then rigctld, so that other work on the
// machine falls on both alike.
constexpr int kTripsPerTurn = 100;
constexpr int kWarmUpTrips = 100;
// rigctld's dummy radio takes some 40 ms over each set: fewer of them will do.
constexpr int kRigctldSetsPerTurn = 10;
constexpr int kBurstCommands = 20000;
constexpr int kBursts = 5;
constexpr int kClients = 32;
constexpr int kTripsPerClient = 200;
constexpr int kClientRounds = 3;
constexpr int kIdleClients = 8;
constexpr auto kIdleWatch = 3s;
// No answer within this is a lost connection.
constexpr auto kAnswerPatience = 5s;
constexpr auto kStartPatience = 5s;
constexpr std::string_view kGet = "f\n";
constexpr std::string_view kSet = "F 145500000\n";
// Sets that the driver played here carries out, in turns, so that each waits
// for it.
constexpr std::string_view kAlternatingSets[] = {"F 145525000\n", "F 145500000\n"};
// A frequency the radio never shows here: with no driver following, a set of
// it waits out the bridge's deadline.
constexpr std::uint32_t kUnreachedHz = 146520000;
constexpr std::string_view kUnreachedSet = "F 146520000\n";
constexpr std::string_view kRefused = "RPRT -9";
// How often the driver looks for new requests.
constexpr auto kDriverPause = 25us;
constexpr int kWaitingClients = 32;
// Round trips of f with and without waiting sets alternate in phases of this,
// each long enough for the deadline to pass and the sets to be asked anew.
constexpr auto kWaitPhase = 1500ms;
constexpr int kFloodClients = 64;
constexpr auto kFloodTime = 5s;
// Lines that each ask for far more answer than they are.
constexpr std::string_view kFloodCommands = "\\dump_state\n_\n";
// Until the bridge has taken every flooding client and holds their answers back.
constexpr auto kFloodSettle = 300ms;

constexpr auto kSimCycle = 10s;
// Every other restart leaves the name free for a while, so that the bridge
// meets both a driver that is gone and one published anew under its feet.
constexpr auto kSimDownTime = 1s;
constexpr const char* kSimLatencyMs = "20";
constexpr std::uint32_t kSimFirstFrequency = 438125000;
constexpr int kSoakClients = 16;
constexpr auto kProgressEvery = 60s;

// A connection that went away or answered nothing in time.
struct Lost : Failure {
  using Failure::Failure;
};

double median(std::vector<double> values) {
  return percentile(std::move(values), 0.5);
}

// Sleeps until `until`, or until asked to stop.
void sleepUntil(Clock::time_point until) {
  while (!gStopped && Clock::now() < until) {
    std::this_thread::sleep_until(std::min(until, Clock::now() + 100ms));
  }
}

// --- Connections -----------------------------------------------------------------

struct Address {
  std::string host;
  std::string port;

  std::string text() const {
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  }
};

// HOST:PORT, or [IPV6]:PORT.
std::optional<Address> parseAddress(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return {};
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return Address{std::string(host), std::string(text.substr(colon + 1))};
}

Address loopback(std::uint16_t port) {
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

// Round trips of one command whose answer is one line.
std::vector<double> roundTrips(Connection& connection, std::string_view command, int count) {
  std::vector<double> milliseconds;
  milliseconds.reserve(static_cast<std::size_t>(count));
  for (int trip = 0; trip < count; ++trip) {
    const Clock::time_point sent = Clock::now();
    connection.send(command);
    connection.line();
    milliseconds.push_back(toMilliseconds(Clock::now() - sent));
  }
  return milliseconds;
}

// --- The round trip alone, against a running server -----------------------------

int roundTripOnly(const Address& address) {
  Connection connection(address);
  connection.send(kGet);
  // A server without its radio answers an error instead: say which was timed.
  const std::string answer = connection.line();
  roundTrips(connection, kGet, kWarmUpTrips);
  const std::vector<double> trips = roundTrips(connection, kGet, kRoundTrips);
  std::printf(
      "round trip of f (answered \"%s\") against %s: %d trips, p50 %.3f ms, p99 %.3f ms, "
      "max %.3f ms\n",
      answer.c_str(), address.text().c_str(), kRoundTrips, percentile(trips, 0.5),
      percentile(trips, 0.99), percentile(trips, 1.0));
  return 0;
}

// --- Servers -------------------------------------------------------------------

// Waits until the server takes connections.
void awaitListening(Process& server, const std::string& name, std::uint16_t port) {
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
    std::this_thread::sleep_for(10ms);
  }
}

struct Server {
  std::string name;
  std::uint16_t port;
  Process process;
};

// --- The work --------------------------------------------------------------------

// 20000 commands in one write, until every answer is back.
double burst(const Address& address) {
  Connection connection(address);
  std::string commands;
  for (int i = 0; i < kBurstCommands; ++i) commands += kGet;
  const int fd = connection.fd();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t written = 0;
  int answers = 0;
  char chunk[64 * 1024];
  const Clock::time_point start = Clock::now();
  while (answers < kBurstCommands) {
    stopIfAsked();
    pollfd watch{fd, static_cast<short>(POLLIN | (written < commands.size() ? POLLOUT : 0)), 0};
    if (poll(&watch, 1, 10000) <= 0) throw Lost("the burst stalled");
    if ((watch.revents & POLLOUT) != 0) {
      const ssize_t sent =
          ::send(fd, commands.data() + written, commands.size() - written, MSG_NOSIGNAL);
      if (sent > 0) written += static_cast<std::size_t>(sent);
    }
    if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t count = recv(fd, chunk, sizeof chunk, 0);
      if (count == 0) throw Lost("the server closed the burst's connection");
      if (count > 0) {
        answers += static_cast<int>(std::count(chunk, chunk + count, '\n'));
      }
    }
  }
  return toMilliseconds(Clock::now() - start);
}

// 32 clients connected first, then let go at once, each doing its round trips;
// the time until the last is done.
double manyClients(const Address& address) {
  std::vector<Connection> connections;
  for (int i = 0; i < kClients; ++i) connections.emplace_back(address);
  std::latch ready(kClients + 1);
  std::atomic<bool> failed{false};
  std::vector<std::thread> clients;
  for (Connection& connection : connections) {
    clients.emplace_back([&connection, &ready, &failed] {
      ready.arrive_and_wait();
      try {
        roundTrips(connection, kGet, kTripsPerClient);
      } catch (const Failure&) {
        failed = true;
      }
    });
  }
  const Clock::time_point start = Clock::now();
  ready.arrive_and_wait();
  for (std::thread& client : clients) client.join();
  const double milliseconds = toMilliseconds(Clock::now() - start);
  if (failed) throw Failure("a client of " + address.text() + " got no answer");
  return milliseconds;
}

// The system calls the server makes, all its threads, in kIdleWatch with idle
// clients connected, as strace counts them.
long idleSystemCalls(Server& server) {
  std::vector<Connection> connections;
  for (int i = 0; i < kIdleClients; ++i) {
    connections.emplace_back(loopback(server.port));
    roundTrips(connections.back(), kGet, 1);
  }
  std::this_thread::sleep_for(500ms);  // the server settles after the last answer
  return systemCalls(server.process, server.name, kIdleWatch);
}

// --- Sets that wait for the radio ------------------------------------------------

// Round trips of one command whose answer is one line, for `duration`.
std::vector<double> roundTripsFor(Connection& connection, std::string_view command,
                                  Clock::duration duration) {
  std::vector<double> milliseconds;
  const Clock::time_point end = Clock::now() + duration;
  while (Clock::now() < end) {
    stopIfAsked();
    const std::vector<double> trips = roundTrips(connection, command, 100);
    milliseconds.insert(milliseconds.end(), trips.begin(), trips.end());
  }
  return milliseconds;
}

struct SetFigures {
  std::vector<double> sets;  // each waiting for the driver
  std::vector<double> gets;  // on the same connection, between them
};

// Sets that the driver carries out on `block`, against gets, in turns on one
// connection.
SetFigures setsThatWait(const Server& bridge, const ControlBlock& block) {
  Connection connection(loopback(bridge.port));
  std::size_t next = 0;
  const auto sets = [&](int count) {
    std::vector<double> milliseconds;
    for (int trip = 0; trip < count; ++trip) {
      const std::string_view command = kAlternatingSets[next];
      next = 1 - next;
      const Clock::time_point sent = Clock::now();
      connection.send(command);
      const std::string answer = connection.line();
      milliseconds.push_back(toMilliseconds(Clock::now() - sent));
      if (answer != "RPRT 0") {
        // Where the request went tells a slow driver from another program
        // that took the name.
        throw Failure("tq615rigd answers \"" + answer + "\" to " +
                      std::string(command.substr(0, command.size() - 1)) +
                      ", which the driver carries out; the block published here asks for " +
                      std::to_string(block.setFrequency) + " and shows " +
                      std::to_string(block.frequency));
      }
    }
    return milliseconds;
  };
  roundTrips(connection, kGet, kWarmUpTrips);
  sets(kWarmUpTrips);
  SetFigures figures;
  for (int turn = 0; turn < kRoundTrips / kTripsPerTurn; ++turn) {
    stopIfAsked();
    const std::vector<double> gets = roundTrips(connection, kGet, kTripsPerTurn);
    figures.gets.insert(figures.gets.end(), gets.begin(), gets.end());
    const std::vector<double> waited = sets(kTripsPerTurn);
    figures.sets.insert(figures.sets.end(), waited.begin(), waited.end());
  }
  return figures;
}

// Clients that each ask for kUnreachedHz and, refused at the deadline, ask
// again at once, for as long as they are let.
class WaitingClients {
 public:
  WaitingClients(const Address& address, int count) : count_(count) {
    for (int i = 0; i < count; ++i) connections_.emplace_back(address);
    for (Connection& connection : connections_) {
      threads_.emplace_back([this, &connection] { run(connection); });
    }
  }
  ~WaitingClients() {
    {
      const std::lock_guard lock(mutex_);
      asking_ = false;
      done_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  WaitingClients(const WaitingClients&) = delete;
  WaitingClients& operator=(const WaitingClients&) = delete;

  // Returns once every client's set is out.
  void start() {
    {
      const std::lock_guard lock(mutex_);
      asking_ = true;
    }
    changed_.notify_all();
    awaitWaiting(count_);
  }
  // Returns once no client's set is out.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      asking_ = false;
    }
    changed_.notify_all();
    awaitWaiting(0);
  }
  long refused() {
    const std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  void run(Connection& connection) {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return asking_ || done_; });
      if (done_ || !failure_.empty()) return;
      ++waiting_;
      lock.unlock();
      std::string answer;
      try {
        connection.send(kUnreachedSet);
        answer = connection.line();
      } catch (const Failure& lost) {
        answer = lost.what();
      }
      lock.lock();
      --waiting_;
      if (answer == kRefused) {
        ++refused_;
      } else if (failure_.empty()) {
        failure_ = "a client waiting on tq615rigd got \"" + answer + "\" instead of \"" +
                   std::string(kRefused) + "\"";
      }
    }
  }

  void awaitWaiting(int count) {
    while (true) {
      stopIfAsked();
      {
        const std::lock_guard lock(mutex_);
        if (!failure_.empty()) throw Failure(failure_);
        if (waiting_ == count) return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  const int count_;
  std::vector<Connection> connections_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asking_ = false;
  bool done_ = false;
  int waiting_ = 0;
  long refused_ = 0;
  std::string failure_;
};

struct WaitFigures {
  std::vector<double> alone;    // round trips of f while no set waits
  std::vector<double> waiting;  // while kWaitingClients sets wait
  long refused = 0;
};

// One client's round trips of f, alone and beside clients whose sets wait out
// the deadline, by turns: half a phase alone, then each twice, then half alone.
// No driver runs: its wakes would share the cores with the client and the
// bridge, and blur what the waiting sets cost.
WaitFigures getsBesideWaitingSets(const Server& bridge) {
  Connection connection(loopback(bridge.port));
  roundTrips(connection, kGet, kWarmUpTrips);
  WaitingClients clients(loopback(bridge.port), kWaitingClients);
  WaitFigures figures;
  const std::pair<bool, Clock::duration> phases[] = {{false, kWaitPhase / 2},
                                                     {true, kWaitPhase},
                                                     {false, kWaitPhase},
                                                     {true, kWaitPhase},
                                                     {false, kWaitPhase / 2}};
  for (const auto& [waiting, duration] : phases) {
    if (waiting) {
      clients.start();
      // Until the bridge has read every set and looks for the radio.
      std::this_thread::sleep_for(20ms);
    } else {
      clients.stop();
    }
    const std::vector<double> trips = roundTripsFor(connection, kGet, duration);
    std::vector<double>& into = waiting ? figures.waiting : figures.alone;
    into.insert(into.end(), trips.begin(), trips.end());
  }
  clients.stop();
  figures.refused = clients.refused();
  return figures;
}

struct FloodFigures {
  std::vector<double> gets;  // the one client that reads, during the flood
  bool served = true;        // it had every answer in time
  std::uint64_t peakRss = 0;
  std::uint64_t sentBytes = 0;  // by the flooding clients
  long letGo = 0;               // flooding clients the bridge let go
};

// Sends kFloodCommands as fast as the server takes them and reads nothing,
// until `stop`, or until the server lets it go.
void flood(Connection& connection, const std::atomic<bool>& stop, FloodFigures& figures,
           std::mutex& mutex) {
  std::string commands;
  while (commands.size() < 16 * 1024) commands += kFloodCommands;
  const int fd = connection.fd();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t at = 0;
  std::uint64_t sent = 0;
  bool letGo = false;
  while (!stop && !gStopped) {
    pollfd watch{fd, POLLOUT, 0};
    if (poll(&watch, 1, 50) <= 0) continue;
    const ssize_t count = ::send(fd, commands.data() + at, commands.size() - at, MSG_NOSIGNAL);
    if (count > 0) {
      // The buffer holds whole lines, so its start follows its end.
      at = (at + static_cast<std::size_t>(count)) % commands.size();
      sent += static_cast<std::uint64_t>(count);
    } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      letGo = true;
      break;
    }
  }
  const std::lock_guard lock(mutex);
  figures.sentBytes += sent;
  if (letGo) ++figures.letGo;
}

// The bridge's peak memory while kFloodClients clients send lines of large
// answers and never read them, and the round trips of one more that reads.
// Connected last, it takes the place of a flooding client once the house is
// full.
FloodFigures underFlood(const Server& bridge) {
  std::vector<Connection> connections;
  for (int i = 0; i < kFloodClients; ++i) connections.emplace_back(loopback(bridge.port));
  FloodFigures figures;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::thread> flooding;
  for (Connection& connection : connections) {
    flooding.emplace_back(
        [&connection, &stop, &figures, &mutex] { flood(connection, stop, figures, mutex); });
  }
  // The flood ends however the reader fares.
  struct Ending {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    void now() {
      stop = true;
      for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
    ~Ending() { now(); }
  } ending{stop, flooding};
  sleepUntil(Clock::now() + kFloodSettle);
  try {
    Connection reader(loopback(bridge.port));
    const Clock::time_point end = Clock::now() + kFloodTime;
    while (Clock::now() < end) {
      stopIfAsked();
      const Clock::time_point sent = Clock::now();
      reader.send(kGet);
      reader.line();
      figures.gets.push_back(toMilliseconds(Clock::now() - sent));
    }
  } catch (const Lost&) {
    figures.served = false;
  }
  figures.peakRss = statusBytes(bridge.process.pid(), "VmHWM");
  ending.now();
  return figures;
}

// --- The comparison --------------------------------------------------------------

struct Figures {
  std::vector<double> get;
  std::vector<double> set;
  std::vector<double> bursts;
  std::vector<double> clients;
  std::uint64_t peakRss = 0;
  long idleCalls = 0;
};

void printTable(const Figures& bridge, const Figures& rigctld) {
  std::printf("%-34s %12s %12s %7s  %s\n", "measure", "tq615rigd", "rigctld", "ratio",
              "goal for tq615rigd");
  const auto row = [](const std::string& measure, double ours, double theirs,
                      const std::string& goal, double most) {
    printRow(measure, milliseconds(ours), milliseconds(theirs), ours / theirs, goal,
             ours / theirs <= most);
  };
  row("round trip f, p50", percentile(bridge.get, 0.5), percentile(rigctld.get, 0.5), "ratio <= 1",
      1.0);
  row("round trip f, p99", percentile(bridge.get, 0.99), percentile(rigctld.get, 0.99),
      "ratio <= 1", 1.0);
  row("burst of 20000 f, median of " + std::to_string(kBursts), median(bridge.bursts),
      median(rigctld.bursts), "ratio <= 0.25", 0.25);
  row("32 clients x 200 f, median of " + std::to_string(kClientRounds), median(bridge.clients),
      median(rigctld.clients), "ratio <= 0.5", 0.5);
  printRow("round trip F 145500000, p50", milliseconds(percentile(bridge.set, 0.5)),
           milliseconds(percentile(rigctld.set, 0.5)),
           percentile(bridge.set, 0.5) / percentile(rigctld.set, 0.5), "", std::nullopt);
  printRow("round trip F 145500000, p99", milliseconds(percentile(bridge.set, 0.99)),
           milliseconds(percentile(rigctld.set, 0.99)),
           percentile(bridge.set, 0.99) / percentile(rigctld.set, 0.99), "", std::nullopt);
  const auto setPerGet = [](const Figures& figures) {
    return percentile(figures.set, 0.5) / percentile(figures.get, 0.5);
  };
  char ours[32];
  char theirs[32];
  std::snprintf(ours, sizeof ours, "%.2f gets", setPerGet(bridge));
  std::snprintf(theirs, sizeof theirs, "%.2f gets", setPerGet(rigctld));
  printRow("a set costs, p50", ours, theirs, std::nullopt, "<= 2 gets", setPerGet(bridge) <= 2.0);
  std::snprintf(ours, sizeof ours, "%.2f MiB", mebibytes(bridge.peakRss));
  std::snprintf(theirs, sizeof theirs, "%.2f MiB", mebibytes(rigctld.peakRss));
  printRow("peak RSS (VmHWM)", ours, theirs,
           static_cast<double>(bridge.peakRss) / static_cast<double>(rigctld.peakRss), "<= 4 MiB",
           bridge.peakRss <= 4u * 1024 * 1024);
  printRow("system calls in 3 s, 8 idle clients", std::to_string(bridge.idleCalls),
           std::to_string(rigctld.idleCalls), std::nullopt, "0", bridge.idleCalls == 0);
}

// The bridge's own figures, each against its baseline where it has one.
void printAloneTable(const SetFigures& sets, const WaitFigures& waits, const FloodFigures& flood) {
  std::printf("%-34s %12s %12s %7s  %s\n", "tq615rigd alone", "tq615rigd", "baseline", "ratio",
              "goal");
  for (const double fraction : {0.5, 0.99}) {
    const std::string at = fraction == 0.5 ? "p50" : "p99";
    const double set = percentile(sets.sets, fraction);
    const double get = percentile(sets.gets, fraction);
    printRow("F, driver follows, vs f, " + at, milliseconds(set), milliseconds(get), set / get,
             fraction == 0.5 ? "<= baseline + 1 ms" : "",
             fraction == 0.5 ? std::optional<bool>(set <= get + 1.0) : std::nullopt);
  }
  for (const double fraction : {0.5, 0.99}) {
    const double waiting = percentile(waits.waiting, fraction);
    const double alone = percentile(waits.alone, fraction);
    printRow("f, 32 sets waiting vs none, " + std::string(fraction == 0.5 ? "p50" : "p99"),
             milliseconds(waiting), milliseconds(alone), waiting / alone, "ratio <= 1",
             waiting <= alone);
  }
  char peak[32];
  std::snprintf(peak, sizeof peak, "%.2f MiB", mebibytes(flood.peakRss));
  printRow("peak RSS, 64 clients flooding", peak, "", std::nullopt, "<= 16 MiB",
           flood.peakRss <= 16u * 1024 * 1024);
  printRow("f beside the flood, p50", milliseconds(percentile(flood.gets, 0.5)), "", std::nullopt,
           "every answer in time", flood.served);
  printRow("f beside the flood, p99", milliseconds(percentile(flood.gets, 0.99)), "", std::nullopt,
           "", std::nullopt);
}

// Timing the wrong answer would tell nothing.
void expectAnswer(Connection& connection, const Server& server, std::string_view command,
                  const std::string& expected) {
  connection.send(command);
  const std::string answer = connection.line();
  if (answer != expected) {
    throw Failure(server.name + " answers \"" + answer + "\" to " +
                  std::string(command.substr(0, command.size() - 1)) + ", not \"" + expected +
                  "\"");
  }
}

int compare(const std::string& bridgePath) {
  if (access(bridgePath.c_str(), X_OK) != 0) throw Failure("cannot run " + bridgePath);
  // Refused while a driver or another program publishes the name.
  TestBlock own;
  showExampleRadio(own.block());
  markRequests(own.block());

  const std::uint16_t bridgePort = freePort();
  Server bridge{"tq615rigd", bridgePort,
                Process({bridgePath, "-T", "127.0.0.1", "-t", std::to_string(bridgePort)})};
  awaitListening(bridge.process, bridge.name, bridge.port);
  const std::uint16_t rigctldPort = freePort();
  Server rigctld{
      "rigctld", rigctldPort,
      Process({"rigctld", "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(rigctldPort)})};
  awaitListening(rigctld.process, rigctld.name, rigctld.port);

  std::printf("%s against rigctld -m 1 (Hamlib's dummy radio), both on loopback\n",
              bridgePath.c_str());
  std::printf("load average before: %s\n\n", loadAverage().c_str());
  std::fflush(stdout);

  Server* servers[] = {&bridge, &rigctld};
  Figures figures[2];
  {
    // The bridge answers a set once the radio shows it.
    const FollowingDriver driver(own.block(), kDriverPause);
    std::vector<Connection> connections;
    for (std::size_t s = 0; s < 2; ++s) {
      connections.emplace_back(loopback(servers[s]->port));
      expectAnswer(connections[s], *servers[s], kGet, s == 0 ? "438125000" : "145000000");
      expectAnswer(connections[s], *servers[s], kSet, "RPRT 0");
      roundTrips(connections[s], kGet, kWarmUpTrips);
      roundTrips(connections[s], kSet, s == 0 ? kWarmUpTrips : kRigctldSetsPerTurn);
    }
    for (int turn = 0; turn < kRoundTrips / kTripsPerTurn; ++turn) {
      stopIfAsked();
      for (std::size_t s = 0; s < 2; ++s) {
        const std::vector<double> gets = roundTrips(connections[s], kGet, kTripsPerTurn);
        figures[s].get.insert(figures[s].get.end(), gets.begin(), gets.end());
        const std::vector<double> sets =
            roundTrips(connections[s], kSet, s == 0 ? kTripsPerTurn : kRigctldSetsPerTurn);
        figures[s].set.insert(figures[s].set.end(), sets.begin(), sets.end());
      }
    }
  }
  for (int round = 0; round < kBursts; ++round) {
    for (std::size_t s = 0; s < 2; ++s)
      figures[s].bursts.push_back(burst(loopback(servers[s]->port)));
  }
  for (int round = 0; round < kClientRounds; ++round) {
    for (std::size_t s = 0; s < 2; ++s) {
      figures[s].clients.push_back(manyClients(loopback(servers[s]->port)));
    }
  }
  for (std::size_t s = 0; s < 2; ++s) {
    figures[s].peakRss = statusBytes(servers[s]->process.pid(), "VmHWM");
    figures[s].idleCalls = idleSystemCalls(*servers[s]);
  }
  SetFigures sets;
  {
    const FollowingDriver driver(own.block(), kDriverPause);
    sets = setsThatWait(bridge, own.block());
  }
  const WaitFigures waits = getsBesideWaitingSets(bridge);
  const FloodFigures flood = underFlood(bridge);

  printTable(figures[0], figures[1]);
  std::printf("(round trips of F: %zu on tq615rigd, %zu on rigctld)\n\n", figures[0].set.size(),
              figures[1].set.size());
  printAloneTable(sets, waits, flood);
  std::printf(
      "(%.*s and %.*s by turns: %zu round trips, as many of f between them;\n"
      " f while %d sets of %u Hz waited: %zu round trips, while none waited:\n"
      " %zu; %ld of those sets refused at the deadline; the flood: %.1f MiB of\n"
      " \\dump_state and _ sent, %ld of %d flooding clients let go, %zu round trips of f\n"
      " beside it)\n",
      static_cast<int>(kAlternatingSets[0].size() - 1), kAlternatingSets[0].data(),
      static_cast<int>(kAlternatingSets[1].size() - 1), kAlternatingSets[1].data(),
      sets.sets.size(), kWaitingClients, kUnreachedHz, waits.waiting.size(), waits.alone.size(),
      waits.refused, mebibytes(flood.sentBytes), flood.letGo, kFloodClients, flood.gets.size());
  std::printf("\nload average after: %s\n", loadAverage().c_str());
  return 0;
}

// --- The soak --------------------------------------------------------------------

struct Span {
  Clock::time_point from;
  Clock::time_point to;
};

bool overlap(const Span& a, const Span& b) {
  return a.from <= b.to && b.from <= a.to;
}

// A frequency asked for or answered, and when the question was out.
struct Frequency {
  Span span;
  std::uint32_t hz;
};

std::optional<std::uint32_t> frequencyIn(std::string_view line) {
  if (line.empty() || line.size() > 10 ||
      line.find_first_not_of("0123456789") != std::string_view::npos) {
    return {};
  }
  const unsigned long long value = std::stoull(std::string(line));
  if (value > UINT32_MAX) return {};
  return static_cast<std::uint32_t>(value);
}

// The code of an "RPRT N" line.
std::optional<int> reportIn(std::string_view line) {
  if (!line.starts_with("RPRT ")) return {};
  line.remove_prefix(5);
  const bool negative = line.starts_with("-");
  if (negative) line.remove_prefix(1);
  if (line.empty() || line.size() > 6 ||
      line.find_first_not_of("0123456789") != std::string_view::npos) {
    return {};
  }
  const int value = std::stoi(std::string(line));
  return negative ? -value : value;
}

std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// What every soak client saw, under one lock: they meet it a few dozen times a
// second at most.
class Tally {
 public:
  void answered() {
    const std::lock_guard lock(mutex_);
    ++answers_;
  }
  void failed(int code) {
    const std::lock_guard lock(mutex_);
    ++answers_;
    ++errors_[code];
  }
  void malformed(std::string_view command, std::string_view answer) {
    const std::lock_guard lock(mutex_);
    ++answers_;
    ++malformed_;
    note("malformed answer to " + shown(command) + ": " + shown(answer));
  }
  void split() {
    const std::lock_guard lock(mutex_);
    ++split_;
  }
  void lost(const std::string& why) {
    const std::lock_guard lock(mutex_);
    ++lost_;
    note("connection lost: " + why);
  }
  void asked(const Frequency& frequency) {
    const std::lock_guard lock(mutex_);
    sets_.push_back(frequency);
  }
  void got(const Frequency& frequency) {
    const std::lock_guard lock(mutex_);
    ++answers_;
    gets_.push_back(frequency);
  }

  long answers() {
    const std::lock_guard lock(mutex_);
    return answers_;
  }
  long errors() {
    const std::lock_guard lock(mutex_);
    long sum = 0;
    for (const auto& [code, count] : errors_) sum += count;
    return sum;
  }
  long lost() {
    const std::lock_guard lock(mutex_);
    return lost_;
  }
  long malformed() {
    const std::lock_guard lock(mutex_);
    return malformed_;
  }

  // Read once the clients are done.
  const std::map<int, long>& errorsByCode() const { return errors_; }
  long splitAnswers() const { return split_; }
  const std::vector<Frequency>& sets() const { return sets_; }
  const std::vector<Frequency>& gets() const { return gets_; }
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  void note(std::string text) {
    if (notes_.size() < 10) notes_.push_back(std::move(text));
  }

  std::mutex mutex_;
  long answers_ = 0;
  std::map<int, long> errors_;
  long malformed_ = 0;
  long split_ = 0;
  long lost_ = 0;
  std::vector<Frequency> sets_;
  std::vector<Frequency> gets_;
  std::vector<std::string> notes_;
};

// Gpredict's way: one send and one recv for each command. An answer that a
// recv brings only in part is counted, then completed.
std::string askOnce(Connection& connection, std::string_view command, Tally& tally) {
  connection.send(command);
  std::string answer = connection.receiveOnce();
  if (!answer.ends_with('\n')) {
    tally.split();
    answer += connection.line() + "\n";
  }
  return answer;
}

// Doppler tracking: each second reads the frequency and sets another one in
// the bands, as "F %10.0f" writes it.
void gpredictClient(const Address& address, unsigned seed, Clock::time_point end, Tally& tally) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::uint32_t> twoMetres(144000000, 148000000);
  std::uniform_int_distribution<std::uint32_t> seventyCentimetres(430000000, 440000000);
  Clock::time_point next = Clock::now() + std::chrono::milliseconds(random() % 1000);
  while (!gStopped && next < end) {
    try {
      Connection connection(address);
      while (!gStopped) {
        sleepUntil(next);
        if (gStopped || Clock::now() >= end) return;
        next += 1s;

        Span span{Clock::now(), {}};
        std::string answer = askOnce(connection, kGet, tally);
        span.to = Clock::now();
        std::string_view line(answer);
        line.remove_suffix(1);
        if (const auto hz = frequencyIn(line)) {
          tally.got({span, *hz});
        } else if (const auto code = reportIn(line); code && *code < 0) {
          tally.failed(*code);
        } else {
          tally.malformed(kGet, answer);
        }

        const std::uint32_t hz = random() % 2 ? twoMetres(random) : seventyCentimetres(random);
        char command[32];
        std::snprintf(command, sizeof command, "F %10.0f\n", static_cast<double>(hz));
        span = {Clock::now(), {}};
        try {
          answer = askOnce(connection, command, tally);
        } catch (const Lost&) {
          // It may have reached the radio all the same.
          tally.asked({{span.from, Clock::now()}, hz});
          throw;
        }
        span.to = Clock::now();
        line = answer;
        line.remove_suffix(1);
        const auto code = reportIn(line);
        if (code == 0) {
          tally.answered();
          tally.asked({span, hz});
        } else if (code && *code < 0) {
          tally.failed(*code);
        } else {
          tally.malformed(command, answer);
        }
      }
    } catch (const Lost& lost) {
      if (gStopped) return;
      tally.lost(lost.what());
      sleepUntil(Clock::now() + 1s);
    }
  }
}

// A command of the libhamlib client, the lines its answer has, and what they
// must say.
struct Query {
  std::string_view command;
  std::size_t lines;
  bool (*valid)(const std::vector<std::string>& lines);
};

bool isBit(const std::string& line) {
  return line == "0" || line == "1";
}

const Query kChkVfo{"\\chk_vfo\n", 1, [](const auto& lines) { return lines[0] == "0"; }};
const Query kVfo{"v\n", 1, [](const auto& lines) { return lines[0] == "VFOA"; }};
const Query kFrequency{"f\n", 1,
                       [](const auto& lines) { return frequencyIn(lines[0]).has_value(); }};
const Query kSplit{"s\n", 2,
                   [](const auto& lines) { return lines[0] == "0" && lines[1] == "VFOA"; }};
const Query kMode{"m\n", 2, [](const auto& lines) {
                    const std::string& mode = lines[0];
                    return (mode == "FM" || mode == "PKTFM" || mode == "RTTY" || mode == "None") &&
                           lines[1] == "12500";
                  }};
const Query kPtt{"t\n", 1, [](const auto& lines) { return isBit(lines[0]); }};
const Query kPowerStatus{"\\get_powerstat\n", 1, [](const auto& lines) { return isBit(lines[0]); }};

// Asks as libhamlib does, reading the answer line by line.
void ask(Connection& connection, const Query& query, Tally& tally) {
  const Span span{Clock::now(), {}};
  connection.send(query.command);
  std::vector<std::string> lines{connection.line()};
  if (const auto code = reportIn(lines[0])) {
    if (*code < 0) {
      tally.failed(*code);
    } else {
      tally.malformed(query.command, lines[0]);
    }
    return;
  }
  while (lines.size() < query.lines) lines.push_back(connection.line());
  if (!query.valid(lines)) {
    std::string answer;
    for (const std::string& line : lines) answer += line + "\n";
    tally.malformed(query.command, answer);
  } else if (&query == &kFrequency) {
    tally.got({{span.from, Clock::now()}, *frequencyIn(lines[0])});
  } else {
    tally.answered();
  }
}

// WSJT-X through libhamlib's NET rigctl: its connect sequence, then its poll
// each second.
void wsjtxClient(const Address& address, Clock::time_point end, Tally& tally) {
  while (!gStopped && Clock::now() < end) {
    try {
      Connection connection(address);
      ask(connection, kChkVfo, tally);
      connection.send("\\dump_state\n");
      std::string line = connection.line();
      if (const auto code = reportIn(line)) {
        tally.malformed("\\dump_state", line);
      } else {
        for (int count = 1; line != "done"; ++count) {
          if (count > 200) throw Lost("\\dump_state never says done");
          line = connection.line();
        }
        tally.answered();
      }
      for (const Query* query : {&kVfo, &kFrequency, &kSplit, &kMode, &kPowerStatus}) {
        ask(connection, *query, tally);
      }
      for (Clock::time_point next = Clock::now() + 1s; !gStopped && next < end; next += 1s) {
        sleepUntil(next);
        for (const Query* query : {&kVfo, &kSplit, &kFrequency, &kMode, &kPtt}) {
          ask(connection, *query, tally);
        }
      }
      return;
    } catch (const Lost& lost) {
      if (gStopped) return;
      tally.lost(lost.what());
      sleepUntil(Clock::now() + 1s);
    }
  }
}

// The stand-in, started and stopped by turns; each instance's life is kept.
class StandIn {
 public:
  void start() {
    lives_.push_back({Clock::now(), Clock::time_point::max()});
    process_ = std::make_unique<Process>(
        std::vector<std::string>{TQ615SIM_PATH, "--latency", kSimLatencyMs});
    const Clock::time_point giveUp = Clock::now() + kStartPatience;
    while (!blockPublished()) {
      if (!process_->running()) {
        throw Failure("tq615sim ended with " + std::to_string(*process_->exitCode()) +
                      " instead of publishing the block");
      }
      if (Clock::now() > giveUp) throw Failure("tq615sim does not publish the block");
      std::this_thread::sleep_for(1ms);
    }
  }
  void stop() {
    if (!process_) return;
    if (process_->stop() != 0) ++badExits_;
    process_.reset();
    lives_.back().to = Clock::now();
  }
  bool running() const { return process_ != nullptr; }
  const std::vector<Span>& lives() const { return lives_; }
  int badExits() const { return badExits_; }

 private:
  std::unique_ptr<Process> process_;
  std::vector<Span> lives_;
  int badExits_ = 0;
};

// The soak's clients, which end by themselves at its end, and at once when it
// fails.
class ClientThreads {
 public:
  ClientThreads() = default;
  ~ClientThreads() {
    if (std::any_of(threads_.begin(), threads_.end(), [](auto& t) { return t.joinable(); })) {
      gStopped = true;
      join();
    }
  }
  ClientThreads(const ClientThreads&) = delete;
  ClientThreads& operator=(const ClientThreads&) = delete;

  void add(std::thread thread) { threads_.push_back(std::move(thread)); }
  void join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::vector<std::thread> threads_;
};

// Frequencies answered that the stand-in of their moment never had: it starts
// on 438.125 MHz and has been asked, at most, what was set during its life.
std::vector<Frequency> wrongFrequencies(const Tally& tally, const std::vector<Span>& lives) {
  std::vector<std::unordered_set<std::uint32_t>> had(lives.size());
  for (std::size_t i = 0; i < lives.size(); ++i) {
    had[i].insert(kSimFirstFrequency);
    for (const Frequency& set : tally.sets()) {
      if (overlap(set.span, lives[i])) had[i].insert(set.hz);
    }
  }
  std::vector<Frequency> wrong;
  for (const Frequency& got : tally.gets()) {
    bool possible = false;
    for (std::size_t i = 0; i < lives.size() && !possible; ++i) {
      possible = overlap(got.span, lives[i]) && had[i].contains(got.hz);
    }
    if (!possible) wrong.push_back(got);
  }
  return wrong;
}

int soak(long seconds) {
  if (blockPublished()) {
    throw Failure(
        "\"/TQ615\" is published by another program; the soak needs the name for itself "
        "(run it in a mount namespace with a /dev/shm of its own)");
  }
  const std::uint16_t port = freePort();
  Process bridge({TQ615RIGD_PATH, "-T", "127.0.0.1", "-t", std::to_string(port)});
  awaitListening(bridge, "tq615rigd", port);
  StandIn standIn;
  standIn.start();

  const Clock::time_point begin = Clock::now();
  const Clock::time_point end = begin + std::chrono::seconds(seconds);
  std::printf(
      "soak of %ld s: tq615rigd on port %u, tq615sim --latency %s restarted every %lld s "
      "(every other time after %lld s without a driver), %d clients at Gpredict's pace, "
      "1 at WSJT-X's\n",
      seconds, port, kSimLatencyMs, static_cast<long long>(kSimCycle.count()),
      static_cast<long long>(kSimDownTime.count()), kSoakClients);
  std::fflush(stdout);

  Tally tally;
  const Address address = loopback(port);
  ClientThreads clients;
  for (int i = 0; i < kSoakClients; ++i) {
    clients.add(
        std::thread(gpredictClient, address, static_cast<unsigned>(i + 1), end, std::ref(tally)));
  }
  clients.add(std::thread(wsjtxClient, address, end, std::ref(tally)));

  // Memory once every client is connected and has asked.
  sleepUntil(begin + 2s);
  const std::uint64_t rssAtStart = statusBytes(bridge.pid(), "VmRSS");

  long cycle = 0;
  Clock::time_point nextProgress = begin + kProgressEvery;
  while (!gStopped && Clock::now() < end) {
    const Clock::time_point cycleEnd = begin + kSimCycle * (cycle + 1);
    const bool withGap = cycle % 2 == 0;
    const Clock::time_point stopAt = withGap ? cycleEnd - kSimDownTime : cycleEnd;
    const Clock::time_point until = std::min({stopAt, nextProgress, end});
    sleepUntil(until);
    if (gStopped || Clock::now() >= end) break;
    if (Clock::now() >= nextProgress) {
      std::printf(
          "%5lld s: %ld answers, %ld errors, %ld malformed, %ld lost, RSS %.2f MiB\n",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count()),
          tally.answers(), tally.errors(), tally.malformed(), tally.lost(),
          mebibytes(statusBytes(bridge.pid(), "VmRSS")));
      std::fflush(stdout);
      nextProgress += kProgressEvery;
    }
    if (Clock::now() >= stopAt) {
      standIn.stop();
      sleepUntil(std::min(cycleEnd, end));
      if (gStopped || Clock::now() >= end) break;
      standIn.start();
      ++cycle;
    }
  }
  const double ran = std::chrono::duration<double>(Clock::now() - begin).count();
  const std::uint64_t rssAtEnd = statusBytes(bridge.pid(), "VmRSS");
  const std::uint64_t rssPeak = statusBytes(bridge.pid(), "VmHWM");
  clients.join();
  standIn.stop();
  if (bridge.stop() != 0) throw Failure("tq615rigd did not end with 0 on SIGTERM");

  const std::vector<Frequency> wrong = wrongFrequencies(tally, standIn.lives());
  std::printf("\nran %.0f s; tq615sim started %zu times", ran, standIn.lives().size());
  if (standIn.badExits() > 0) std::printf(", %d of them ended badly", standIn.badExits());
  std::printf("\n%-30s %ld\n", "answers", tally.answers());
  std::string errors;
  for (const auto& [code, count] : tally.errorsByCode()) {
    errors += (errors.empty() ? "" : ", ") + ("RPRT " + std::to_string(code)) + ": " +
              std::to_string(count);
  }
  std::printf("%-30s %s\n", "errors", errors.empty() ? "none" : errors.c_str());
  std::printf("%-30s %ld (a frequency the stand-in of the moment never had: %zu, malformed: %ld)\n",
              "wrong answers", tally.malformed() + static_cast<long>(wrong.size()), wrong.size(),
              tally.malformed());
  std::printf("%-30s %ld\n", "answers split over two reads", tally.splitAnswers());
  std::printf("%-30s %ld\n", "connections lost", tally.lost());
  std::printf("%-30s start %.2f MiB, end %.2f MiB, peak %.2f MiB\n", "tq615rigd RSS",
              mebibytes(rssAtStart), mebibytes(rssAtEnd), mebibytes(rssPeak));
  for (const std::string& note : tally.notes()) std::printf("  %s\n", note.c_str());
  for (std::size_t i = 0; i < wrong.size() && i < 10; ++i) {
    std::printf("  wrong frequency %u, asked %.3f s into the soak\n", wrong[i].hz,
                std::chrono::duration<double>(wrong[i].span.from - begin).count());
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  struct sigaction action {};
  action.sa_handler = measuring::onStop;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Every thread made from here on sleeps as long as asked: with the default
  // slack the driver's sleep of 25 us may stretch to 75.
  prctl(PR_SET_TIMERSLACK, 1UL);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "--round-trip") {
      const std::optional<Address> address = parseAddress(args[1]);
      if (!address) throw Failure("not HOST:PORT: " + std::string(args[1]));
      return roundTripOnly(*address);
    }
    if (args.size() == 2 && args[0] == "--soak") {
      const std::string text(args[1]);
      char* rest = nullptr;
      const long seconds = std::strtol(text.c_str(), &rest, 10);
      if (seconds < 1 || *rest != '\0') throw Failure("not a number of seconds: " + text);
      return soak(seconds);
    }
    if (args.empty() || (args.size() == 1 && !args[0].starts_with("-"))) {
      return compare(args.empty() ? TQ615RIGD_PATH : std::string(args[0]));
    }
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "bridge_benchmark: %s\n", failure.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: %s [PATH-TO-tq615rigd]\n"
               "       %s --round-trip HOST:PORT\n"
               "       %s --soak SECONDS\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
