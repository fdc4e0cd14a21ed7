// What the benchmarks that run servers beside their peers share, on Linux:
// starting and ending them, a free port, and counting their system calls with
// strace.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "measuring.h"

namespace measuring {

// A program started here, ended with SIGTERM when it goes out of scope, and
// by the kernel should this benchmark die first.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv) {
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
      arguments.push_back(const_cast<char*>(argument.data()));
    arguments.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw Failure("cannot start " + argv[0]);
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      signal(SIGPIPE, SIG_DFL);  // ignored here, which exec would pass on
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execvp(arguments[0], arguments.data());
      _exit(127);
    }
  }
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  bool running() {
    if (exitCode_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  std::optional<int> exitCode() const { return exitCode_; }

  // SIGTERM, then SIGKILL should it still run 2 s later; the exit code.
  int stop(int signal = SIGTERM) {
    if (!running()) return *exitCode_;
    kill(pid_, signal);
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(2);
    while (running() && Clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (running()) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      exitCode_ = 128 + SIGKILL;
    }
    return *exitCode_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// A port no one listens on now, as the kernel picks one.
inline std::uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw Failure("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The threads of `pid` that sleep in the kernel now, inside a system call.
inline std::unordered_set<long> sleepingThreads(pid_t pid) {
  std::unordered_set<long> sleeping;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The state follows the name, which may hold anything but ends with ')'.
    const std::size_t name = stat.rfind(')');
    if (name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S') {
      sleeping.insert(std::stol(task.path().filename().string()));
    }
  }
  return sleeping;
}

// The system calls that `program`, all its threads, makes in `watch`, as
// strace counts them.
inline long systemCalls(Process& program, const std::string& name,
                        std::chrono::milliseconds watch) {
  char path[] = "/tmp/benchmark.strace.XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) throw Failure("cannot create a file for strace");
  ::close(file);
  const pid_t pid = program.pid();
  std::unordered_set<long> interrupted = sleepingThreads(pid);
  Process strace({"strace", "-f", "-o", path, "-p", std::to_string(pid)});
  std::this_thread::sleep_for(watch);
  const int code = strace.stop(SIGINT);
  std::ifstream in(path);
  long calls = 0;
  bool attached = false;
  for (std::string line; std::getline(in, line);) {
    attached = true;
    // With -f each line starts with the thread's id.
    const std::size_t text = line.find_first_not_of("0123456789 ");
    const std::string_view call =
        std::string_view(line).substr(text == std::string::npos ? 0 : text);
    // Signals and exits are no calls; a resumed call was counted where it began.
    if (call.starts_with("---") || call.starts_with("+++") || call.starts_with("<...")) continue;
    // Attaching interrupts the call each thread sleeps in, and the kernel
    // enters it again at once (as itself or as restart_syscall): that first
    // call was made before strace came.
    const long thread = text > 0 && text != std::string::npos ? std::stol(line) : pid;
    if (interrupted.erase(thread) > 0) continue;
    ++calls;
  }
  unlink(path);
  if (code == 127) throw Failure("cannot run strace: install it (scripts/install-deps)");
  if (code != 0 && !attached) {
    throw Failure("strace could not watch " + name + " (exit code " + std::to_string(code) + ")");
  }
  return calls;
}

}  // namespace measuring
