/*
 * Starts tq615cat on a pseudo-terminal reached through a fresh symbolic link, runs rigctl over
 * that link, and talks to it as a serial CAT program would. launchCat counts the program as
 * serving once the link exists while the program still runs. CatClient opens the link raw at 9600
 * baud and non-blocking. It keeps bytes read beyond a request in pending_, so receive can split
 * answers on ';' and a later call gets the rest.
 */
#include "support/cat_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string freshLinkPath() {
  // The counter and the process id together keep paths distinct between calls and between
  // concurrent test processes.
  static std::atomic<int> count{0};
  const std::string path =
      testing::TempDir() + "tq615cat-" + std::to_string(getpid()) + "-" + std::to_string(count++);
  // Removes a leftover from an earlier run with the same pid, so a link found later is the
  // program's own.
  unlink(path.c_str());
  return path;
}

bool isSymbolicLink(const std::string& path) {
  struct stat status {};
  // lstat, not stat, so a link whose target is gone still counts.
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::string lockFileOf(const std::string& link) {
  // With no '/', rfind gives npos and the +1 wraps to 0; "/tmp/x" gives "/tmp/.x.lock".
  const std::size_t name = link.rfind('/') + 1;
  return link.substr(0, name) + "." + link.substr(name) + ".lock";
}

StartedCat launchCat(const std::vector<std::string>& options, const SessionSetup& setup) {
  StartedCat started;
  started.link = freshLinkPath();
  std::vector<std::string> argv = {TQ615CAT_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("--pty");
  argv.push_back(started.link);
  started.session = std::make_unique<ProgramSession>(argv, setup);
  const auto deadline = Clock::now() + kPatience;
  while (!isSymbolicLink(started.link) && started.session->running() && Clock::now() < deadline) {
    started.session->waitFor([](const std::string&) { return false; }, 5ms);
  }
  // Checked again after the loop, because the link may appear just as the deadline passes, and a
  // program that exited after making it is not serving.
  started.serving = isSymbolicLink(started.link) && started.session->running();
  return started;
}

ProgramResult runCatRigctl(const std::string& port, const std::vector<std::string>& commands) {
  std::vector<std::string> argv = {findOnPath("rigctl"), "-m", "2014", "-r", port};
  argv.insert(argv.end(), commands.begin(), commands.end());
  return runProgram(argv, 3 * kPatience);
}

CatClient::CatClient(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal; O_NONBLOCK leaves
  // all waiting to poll in send and receiveMore.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // On failure fd_ stays negative and opened() reports false.
  if (fd_ < 0) return;
  termios settings{};
  if (tcgetattr(fd_, &settings) == 0) {
    // Raw mode turns off echo and line editing, so bytes pass unchanged both ways; if tcgetattr
    // fails, the port keeps its settings.
    cfmakeraw(&settings);
    cfsetspeed(&settings, B9600);
    tcsetattr(fd_, TCSANOW, &settings);
  }
}

CatClient::~CatClient() {
  if (fd_ >= 0) close(fd_);
}

bool CatClient::send(std::string_view bytes) {
  const auto deadline = Clock::now() + kPatience;
  while (!bytes.empty() && Clock::now() < deadline) {
    const ssize_t sent = write(fd_, bytes.data(), bytes.size());
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      // A zero write, EAGAIN or EINTR lands here, and the loop waits up to 10 ms for room before
      // it retries until the deadline.
      pollfd writable{fd_, POLLOUT, 0};
      poll(&writable, 1, 10);
    }
  }
  // False when the deadline left bytes unsent.
  return bytes.empty();
}

bool CatClient::receiveMore(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd readable{fd_, POLLIN, 0};
  // A deadline already past becomes a zero timeout, so poll only checks what is already there.
  if (poll(&readable, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
    return false;
  }
  char buffer[4096];
  const ssize_t got = read(fd_, buffer, sizeof buffer);
  if (got <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::string CatClient::receive(std::size_t count, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  // Returns the length up to and including the count-th ';', or 0 while fewer have come; count 2
  // on "FA1;IF2;X" gives 8. Count 0 never matches, so the call waits out its patience and returns
  // everything.
  const auto answered = [this, count]() -> std::size_t {
    std::size_t ends = 0;
    for (std::size_t at = 0; at < pending_.size(); ++at) {
      if (pending_[at] == ';' && ++ends == count) return at + 1;
    }
    return 0;
  };
  std::size_t length = answered();
  while (length == 0 && receiveMore(deadline)) length = answered();
  // On timeout the partial answer is returned whole rather than nothing.
  if (length == 0) length = pending_.size();
  std::string taken = pending_.substr(0, length);
  pending_.erase(0, length);
  return taken;
}

std::string CatClient::receiveFor(std::chrono::milliseconds time) {
  const auto deadline = Clock::now() + time;
  // Keeps reading while data comes; past the deadline the zero timeout still drains what is ready
  // at once.
  while (receiveMore(deadline)) {
  }
  std::string taken;
  // Swapping hands over pending_ and empties it in one step.
  taken.swap(pending_);
  return taken;
}
