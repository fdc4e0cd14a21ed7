// The stand-in on POSIX systems: the block is a POSIX shared-memory object,
// and the command runs as a child process in the same terminal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "sim/sim_platform.h"

namespace sim_platform {
namespace {

std::string objectPath(const char* name) {
  return std::string("/") + name;
}

// --- Signals ---------------------------------------------------------------------

// Signals whose default action ends the process, but after which the stand-in
// can carry on: each is a request to stop, as SIGTERM is. The real-time
// signals are such requests too.
constexpr int kStopSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGALRM, SIGTERM,   SIGUSR1,
    SIGUSR2, SIGIO,     SIGPROF, SIGXCPU, SIGVTALRM, SIGXFSZ,
#ifdef __linux__
    SIGPWR,  SIGSTKFLT,
#endif
};
// Signals that tell of a fault in the stand-in itself, where carrying on is
// unsafe. SIGBUS may also tell of a truncated block, and has a handler of its own.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

template <typename Apply>
void forEachStopSignal(Apply apply) {
  for (int signal : kStopSignals) apply(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) apply(signal);
}

volatile sig_atomic_t gStopRequested = 0;

void onStopSignal(int) {
  gStopRequested = 1;
}

// What a signal handler needs to know of the watched block, set before the
// handlers that read it are installed.
char gBlockPath[256];
int gBlockOwn = -1;
char* gViewBegin = nullptr;
char* gViewEnd = nullptr;
volatile sig_atomic_t gBlockTruncated = 0;

// Removes the name while it still names the object behind `own`; false when
// the system refused to remove it. Only async-signal-safe calls: shm_open and
// shm_unlink are an open and an unlink under the shared-memory directory.
bool removeIfOwn(const char* path, int own) {
  const int named = shm_open(path, O_RDONLY, 0);
  if (named < 0) return true;
  struct stat ours {};
  struct stat theirs {};
  const bool same = fstat(own, &ours) == 0 && fstat(named, &theirs) == 0 &&
                    ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
  close(named);
  return !same || shm_unlink(path) == 0 || errno == ENOENT;
}

// Removes the block, then lets the signal end the process as it would have.
void onFault(int signal) {
  removeIfOwn(gBlockPath, gBlockOwn);
  ::signal(signal, SIG_DFL);
  raise(signal);  // delivered once the handler returns
}

// An access to a page of the view that the object no longer covers: another
// program truncated it. Private zero pages take the place of the view, so the
// access goes on and the main loop can end the way it always does.
void onBusError(int signal, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (info->si_code == BUS_ADRERR && at >= gViewBegin && at < gViewEnd) {
    const auto size = static_cast<std::size_t>(gViewEnd - gViewBegin);
    if (mmap(gViewBegin, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) == gViewBegin) {
      gBlockTruncated = 1;
      return;
    }
  }
  onFault(signal);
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
  removeIfOwn(objectPath(name).c_str(), static_cast<int>(own));
}

void removeMapping(const char* name) {
  shm_unlink(objectPath(name).c_str());
}

// --- Holders of a taken name ---------------------------------------------------

namespace {

bool sameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A process that ended while we looked holds nothing.
bool ended(int error) {
  return error == ENOENT || error == ESRCH;
}

// The whole of a file under /proc, whose size stat does not tell.
bool readWhole(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[4096];
  while (true) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  close(fd);
  return true;
}

enum class Holding { No, Yes, Unreadable };

// Each line of /proc/PID/maps names the device and inode a mapping comes from.
Holding mapsObject(const std::string& process, const struct stat& object) {
  std::string maps;
  if (!readWhole(process + "/maps", maps)) return ended(errno) ? Holding::No : Holding::Unreadable;
  std::size_t at = 0;
  while (at < maps.size()) {
    std::size_t end = maps.find('\n', at);
    if (end == std::string::npos) end = maps.size();
    const std::string line = maps.substr(at, end - at);
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) == 3 &&
        inode == object.st_ino && makedev(major, minor) == object.st_dev) {
      return Holding::Yes;
    }
    at = end + 1;
  }
  return Holding::No;
}

// Each entry of /proc/PID/fd leads to what that descriptor has open.
Holding hasObjectOpen(const std::string& process, const struct stat& object) {
  const std::string directory = process + "/fd";
  DIR* descriptors = opendir(directory.c_str());
  if (descriptors == nullptr) return ended(errno) ? Holding::No : Holding::Unreadable;
  Holding holding = Holding::No;
  while (const dirent* entry = readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    struct stat target {};
    if (stat((directory + "/" + entry->d_name).c_str(), &target) == 0 &&
        sameObject(target, object)) {
      holding = Holding::Yes;
      break;
    }
  }
  closedir(descriptors);
  return holding;
}

// Every process but this one, as /proc numbers them: in a PID namespace of
// our own, that need not be getpid().
void lookAtProcesses(const struct stat& object, TakenBlockSurvey& survey) {
  char self[32] = {};
  if (readlink("/proc/self", self, sizeof self - 1) <= 0) return;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return;
  survey.processesListed = true;
  while (const dirent* entry = readdir(processes)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
      continue;
    }
    const std::string process = "/proc/" + pid;
    const Holding mapped = mapsObject(process, object);
    const Holding open = mapped == Holding::Yes ? Holding::No : hasObjectOpen(process, object);
    if (mapped == Holding::Yes || open == Holding::Yes) {
      std::string name;
      if (readWhole(process + "/comm", name) && !name.empty() && name.back() == '\n') {
        name.pop_back();
      }
      survey.holders.push_back({std::stoll(pid), name});
    } else if (mapped == Holding::Unreadable || open == Holding::Unreadable) {
      ++survey.unreadable;
    }
  }
  closedir(processes);
}

// The kernel grants a write lease only while no other open file, which is
// what every descriptor and mapping of the object holds, refers to it: that
// answer covers every process of every user. It grants leases to the
// object's owner and to root only, and none where leases are turned off.
std::optional<bool> heldElsewhere(int fd) {
#ifdef F_SETLEASE
  // An open that breaks the lease meanwhile is told by SIGIO, which would
  // otherwise read as a request to stop.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGIO, &ignore, &before);
  std::optional<bool> held;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    held = false;
    fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN) {
    held = true;
  }
  sigaction(SIGIO, &before, nullptr);
  return held;
#else
  (void)fd;
  return std::nullopt;
#endif
}

}  // namespace

bool namesRemovable() {
  return true;
}

std::optional<TakenName> surveyTakenName(const char* name) {
  TakenName taken;
  const int fd = shm_open(objectPath(name).c_str(), O_RDONLY, 0);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return taken;
  }
  taken.held = fd;
  struct stat object {};
  if (fstat(fd, &object) != 0) return taken;
  taken.survey.opened = true;
  lookAtProcesses(object, taken.survey);
  taken.survey.heldElsewhere = heldElsewhere(fd);
  return taken;
}

bool removeSurveyedMapping(const char* name, platform::MappingHandle held) {
  return removeIfOwn(objectPath(name).c_str(), static_cast<int>(held));
}

void watchBlock(const char* name, platform::MappingHandle own, platform::View view) {
  const std::string path = objectPath(name);
  if (path.size() >= sizeof gBlockPath) return;
  std::memcpy(gBlockPath, path.c_str(), path.size() + 1);
  gBlockOwn = static_cast<int>(own);
  gViewBegin = static_cast<char*>(view.base);
  gViewEnd = gViewBegin + view.size;

  struct sigaction fault {};
  fault.sa_handler = onFault;
  sigemptyset(&fault.sa_mask);
  for (int signal : kFaultSignals) sigaction(signal, &fault, nullptr);
  struct sigaction busError {};
  busError.sa_sigaction = onBusError;
  busError.sa_flags = SA_SIGINFO;
  sigemptyset(&busError.sa_mask);
  sigaction(SIGBUS, &busError, nullptr);
}

bool blockTruncated() {
  return gBlockTruncated != 0;
}

// --- Processes -------------------------------------------------------------------

std::optional<ProcessHandle> startProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The child tells of a failed exec through this pipe; a successful one closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
  // No handler of ours may run in the child before it has the default actions.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child stays in our process group, so the terminal's keys and Ctrl+C
    // reach it as they would from the shell. It gets the default action for
    // the signals we catch or ignore, as if the shell had started it.
    forEachStopSignal([](int signal) { ::signal(signal, SIG_DFL); });
    for (int signal : kFaultSignals) ::signal(signal, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
#ifdef __linux__
    // Should we die without stopping it, even by SIGKILL, it is asked to end
    // rather than go on drawing over the shell's prompt.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (getppid() != parent) _exit(128 + SIGTERM);  // we died first: as if asked
    close(report[0]);
    execvp(args[0], args.data());
    const char failed = 1;
    ssize_t written;
    do {
      written = write(report[1], &failed, 1);
    } while (written < 0 && errno == EINTR);
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return std::nullopt;
  }
  char failed = 0;
  ssize_t count;
  do {
    count = read(report[0], &failed, 1);
  } while (count < 0 && errno == EINTR);
  close(report[0]);
  if (count != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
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

void killProcess(ProcessHandle process) {
  const auto pid = static_cast<pid_t>(process);
  if (gExitCodes.count(pid) == 0) kill(pid, SIGKILL);
}

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a pause ends early, so the flag is seen at once.
  forEachStopSignal([&action](int signal) { sigaction(signal, &action, nullptr); });
  // A closed log pipe shows as a failed write, not as the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
  return gStopRequested != 0;
}

}  // namespace sim_platform
