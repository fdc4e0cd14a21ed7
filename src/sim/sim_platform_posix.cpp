// The stand-in on POSIX systems: the block is a POSIX shared-memory object,
// and the command runs as a child process in the same terminal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <string>

#include "sim/sim_platform.h"

extern char** environ;  // what a started command inherits

namespace sim_platform {
namespace {

std::string objectPath(const char* name) {
  return std::string("/") + name;
}

volatile sig_atomic_t gStopRequested = 0;

void onStopSignal(int) {
  gStopRequested = 1;
}

// A child can be reaped only once; its code is kept so that asking again answers the same.
std::map<pid_t, int> gExitCodes;

}  // namespace

// --- Shared memory -------------------------------------------------------------

CreateResult createMapping(const char* name, std::size_t size, platform::MappingHandle& handle) {
  const std::string path = objectPath(name);
  const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return errno == EEXIST ? CreateResult::NameTaken : CreateResult::Failed;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    shm_unlink(path.c_str());
    return CreateResult::Failed;
  }
  handle = fd;
  return CreateResult::Created;
}

void removeOwnMapping(const char* name, platform::MappingHandle own) {
  const std::string path = objectPath(name);
  const int named = shm_open(path.c_str(), O_RDONLY, 0);
  if (named < 0) return;
  struct stat ours {};
  struct stat theirs {};
  const bool same = fstat(static_cast<int>(own), &ours) == 0 && fstat(named, &theirs) == 0 &&
                    ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
  close(named);
  if (same) shm_unlink(path.c_str());
}

void removeMapping(const char* name) {
  shm_unlink(objectPath(name).c_str());
}

// --- Processes -------------------------------------------------------------------

std::optional<ProcessHandle> startProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The child stays in our process group, so the terminal's keys and Ctrl+C
  // reach it as they would from the shell. It gets the default action for
  // the signals we catch or ignore, as if the shell had started it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int failure = posix_spawnp(&pid, args[0], nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) return std::nullopt;
  return pid;
}

std::optional<int> processExitCode(ProcessHandle process) {
  const auto pid = static_cast<pid_t>(process);
  if (const auto known = gExitCodes.find(pid); known != gExitCodes.end()) return known->second;
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = waitpid(pid, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != pid) return std::nullopt;
  const int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  gExitCodes[pid] = code;
  return code;
}

void stopProcess(ProcessHandle process) {
  const auto pid = static_cast<pid_t>(process);
  if (gExitCodes.count(pid) == 0) kill(pid, SIGTERM);
}

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a pause ends early, so the flag is seen at once.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A closed log pipe shows as a failed write, not as the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
  return gStopRequested != 0;
}

// --- Time ----------------------------------------------------------------------

std::tm localTime(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

}  // namespace sim_platform
