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
//
// Its soak beside the CAT line and a stand-in that restarts is soak_benchmark.
#include <fcntl.h>
#include <netinet/in.h>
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
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "connection.h"
#include "measuring.h"
#include "processes.h"
#include "shared/control_block.h"
#include "support/example_radio.h"
#include "support/following_driver.h"
#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;
using measuring::Address;
using measuring::awaitListening;
using measuring::Clock;
using measuring::Connection;
using measuring::Failure;
using measuring::freePort;
using measuring::gStopped;
using measuring::loadAverage;
using measuring::loopback;
using measuring::Lost;
using measuring::mebibytes;
using measuring::milliseconds;
using measuring::parseAddress;
using measuring::percentile;
using measuring::printRow;
using measuring::Process;
using measuring::sleepUntil;
using measuring::statusBytes;
using measuring::stopIfAsked;
using measuring::systemCalls;
using measuring::toMilliseconds;
using measuring::withinRatio;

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

double median(std::vector<double> values) {
  return percentile(std::move(values), 0.5);
}

// --- Round trips ------------------------------------------------------------------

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
             withinRatio(ours, theirs, most));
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
             withinRatio(waiting, alone, 1.0));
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

}  // namespace

int main(int argc, char* argv[]) {
  measuring::catchStopSignals();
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
    if (args.empty() || (args.size() == 1 && !args[0].starts_with("-"))) {
      return compare(args.empty() ? TQ615RIGD_PATH : std::string(args[0]));
    }
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "bridge_benchmark: %s\n", failure.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: %s [PATH-TO-tq615rigd]\n"
               "       %s --round-trip HOST:PORT\n",
               argv[0], argv[0]);
  return 2;
}
