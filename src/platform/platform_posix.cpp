// Linux and other POSIX systems: the named object is a POSIX shared-memory
// object, and the console is a terminal whose escape sequences are decoded
// into the key codes a Windows console would deliver.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "key_decoder.h"
#include "platform/platform.h"

namespace platform {

// --- Standard descriptors ------------------------------------------------------
//
// A program started with one of them closed would otherwise hand its number to
// the block: the status line would be written into it, its bytes read as keys.

void keepStandardStreamsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Those below are open by now, so this is the lowest free number.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) _exit(1);  // no safe way to go on
  }
}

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

// --- Console -------------------------------------------------------------------

void prepareConsole() {
  // A steady block, the terminal's nearest to a cursor that fills the cell.
  if (isatty(STDOUT_FILENO)) writeText("\x1b[2 q", 5);

  gTerminalInput = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gSavedSettings) == 0;
  if (!gTerminalInput) return;
  restoreOnEveryExit();
  termios keyByKey = gSavedSettings;
  // Each key as it is typed, without echo. ISIG stays, so Ctrl+C still ends
  // the program. Without IXON, Ctrl+S cannot freeze our output, and without
  // IEXTEN, Ctrl+V and Ctrl+O are keys too.
  keyByKey.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  keyByKey.c_iflag &= ~static_cast<tcflag_t>(IXON);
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

void waitForInput(int milliseconds) {
  // After the end of input poll would answer at once, every time.
  if (gEndOfInput) return pause(milliseconds);
  pollfd input{STDIN_FILENO, POLLIN, 0};
  poll(&input, 1, milliseconds);
}

void pause(int milliseconds) {
  poll(nullptr, 0, milliseconds);
}

void exitProcess(int code) {
  std::exit(code);
}

}  // namespace platform
