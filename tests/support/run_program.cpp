/*
 * Runs a program with stdout and stderr captured through pipes, finds programs on PATH, and reads
 * a process's processor time from /proc. runProgram forks and points the child's input at
 * /dev/null and its output into the pipes. It then polls both pipes until each reaches end of file
 * or the patience runs out. In the second case it kills the child before reaping it.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds patience) {
  // The copy gives execv non-const char pointers without touching the caller's strings; args must
  // outlive the exec call.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  // O_CLOEXEC keeps these pipe ends out of the exec'd program; dup2 below makes copies without the
  // flag for the child's stdout and stderr.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    execv(pointers[0], pointers.data());
    // Reached only when execv fails; _exit skips the atexit handlers and stream buffers copied
    // from the parent.
    _exit(127);
  }
  // The parent must close its write ends, or the reads below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);

  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  pollfd streams[] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* into[] = {&result.out, &result.err};
  bool late = false;
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    // An interrupted or failed poll just retries; the deadline check above bounds the loop.
    if (poll(streams, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = read(streams[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        // Zero bytes means end of file, and a read error ends the stream the same way.
        close(streams[i].fd);
        streams[i].fd = -1;  // poll passes over it from now on
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
  // Output read so far stays in result, but exitCode keeps -1.
  if (late) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by SIGTERM (15) reports 143.
  if (!late) result.exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return result;
}

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    // An empty PATH entry means the current directory, as in a shell; the first executable match
    // wins.
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The processor time a process has had so far, in clock ticks.
long processorTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold blanks; utime and stime are the 12th and
  // 13th fields after it.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skipped;
  for (int i = 0; i < 11; ++i) fields >> skipped;
  long user = 0;
  long system = 0;
  fields >> user >> system;
  // The sum is in clock ticks; sysconf(_SC_CLK_TCK) gives how many make a second.
  return user + system;
}
