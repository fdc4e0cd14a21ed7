// Linux and other POSIX systems: the named object is a POSIX shared-memory
// object, and the console is a terminal whose escape sequences are decoded
// into the key codes a Windows console would deliver.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "key_decoder.h"
#include "platform/platform.h"

extern char** environ;  // what a started command inherits

namespace platform {
namespace {

std::string objectPath(const char* name) {
  return std::string("/") + name;
}

// --- Terminal settings -------------------------------------------------------

termios gSavedSettings;
volatile sig_atomic_t gSettingsChanged = 0;

void restoreTerminal() {
  if (gSettingsChanged) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedSettings);
}

// Puts the terminal back, then lets the signal end the process as it would have.
void onFatalSignal(int signal) {
  restoreTerminal();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void restoreOnEveryExit() {
  std::atexit(restoreTerminal);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    sigaction(signal, &action, nullptr);
}

// --- Keys ----------------------------------------------------------------------

bool gTerminalInput = false;
bool gEndOfInput = false;
KeyDecoder gDecoder;
std::deque<unsigned char> gPipedKeys;  // from a pipe or file the bytes are the keys

// Reads what stdin has, waiting at most `timeoutMs`. False when nothing came.
bool readInput(int timeoutMs) {
  if (gEndOfInput) return false;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, timeoutMs) <= 0) return false;
  unsigned char bytes[64];
  const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (count <= 0) {
    // End of input, or a terminal that has gone away: no key will come again.
    gEndOfInput = true;
    gDecoder.timeOut();
    return false;
  }
  for (ssize_t i = 0; i < count; ++i) {
    if (gTerminalInput) {
      gDecoder.feed(bytes[i]);
    } else {
      gPipedKeys.push_back(bytes[i]);
    }
  }
  return true;
}

bool keyQueued() {
  return gTerminalInput ? gDecoder.hasKey() : !gPipedKeys.empty();
}

// --- Processes -------------------------------------------------------------------

volatile sig_atomic_t gStopRequested = 0;

void onStopSignal(int) {
  gStopRequested = 1;
}

// A child can be reaped only once; its code is kept so that asking again answers the same.
std::map<pid_t, int> gExitCodes;

}  // namespace

// --- Shared memory -------------------------------------------------------------

std::optional<MappingHandle> openMapping(const char* name) {
  const int fd = shm_open(objectPath(name).c_str(), O_RDWR, 0);
  if (fd < 0) return std::nullopt;
  return fd;
}

View mapView(MappingHandle handle) {
  const int fd = static_cast<int>(handle);
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size <= 0) return {};
  const auto size = static_cast<std::size_t>(status.st_size);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return {};
  return {base, size};
}

void unmapView(View view) {
  munmap(view.base, view.size);
}

void closeMapping(MappingHandle handle) {
  close(static_cast<int>(handle));
}

CreateResult createMapping(const char* name, std::size_t size, MappingHandle& handle) {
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

void removeMapping(const char* name) {
  shm_unlink(objectPath(name).c_str());
}

// --- Console -------------------------------------------------------------------

void prepareConsole() {
  // A steady block, the terminal's nearest to a cursor that fills the cell.
  if (isatty(STDOUT_FILENO)) writeText("\x1b[2 q", 5);

  gTerminalInput = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gSavedSettings) == 0;
  if (!gTerminalInput) return;
  restoreOnEveryExit();
  termios keyByKey = gSavedSettings;
  // ISIG stays on, so that Ctrl+C still ends the program.
  keyByKey.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keyByKey.c_cc[VMIN] = 1;
  keyByKey.c_cc[VTIME] = 0;
  gSettingsChanged = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &keyByKey);
}

void setConsoleTitle(const char* title) {
  if (!isatty(STDOUT_FILENO)) return;
  const std::string sequence = std::string("\x1b]0;") + title + "\x07";
  writeText(sequence.data(), sequence.size());
}

bool keyWaiting() {
  if (!keyQueued()) readInput(0);
  // Half a sequence: give the rest a moment to arrive before it counts as Esc.
  if (gTerminalInput && !keyQueued() && gDecoder.midSequence() && !readInput(kEscapeDelayMs)) {
    gDecoder.timeOut();
  }
  return keyQueued();
}

int readKey() {
  while (!keyWaiting()) {
    if (gEndOfInput) {
      pause(1000);
    } else {
      readInput(-1);
    }
  }
  if (gTerminalInput) return gDecoder.takeKey();
  const int code = gPipedKeys.front();
  gPipedKeys.pop_front();
  return code;
}

void writeText(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDOUT_FILENO, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to write to
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void pause(int milliseconds) {
  poll(nullptr, 0, milliseconds);
}

void exitProcess(int code) {
  std::exit(code);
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

}  // namespace platform
