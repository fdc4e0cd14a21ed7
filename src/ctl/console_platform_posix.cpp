// Linux and other POSIX systems: the named object is a POSIX shared-memory
// object, and the console is a terminal whose escape sequences are decoded
// into the key codes a Windows console would deliver.
//
// The layout of divisions is as follows:
//   Terminal sequences      every escape sequence the program sends, and when
//   Terminal set-up         raw input and the terminal's looks, set and undone as one pair
//   Signals                 fatal signals, Ctrl+Z and fg, resizes
//   Console                 the public console calls
//   Keys                    reading the terminal's bytes, or piped key codes
//   Output and waiting
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "ctl/console_platform.h"
#include "ctl/key_decoder.h"
#include "platform/clock.h"

namespace platform {

namespace {

// --- Terminal sequences ----------------------------------------------------------
//
// Every escape sequence the program sends:
//   kCursorBlock     ESC [ 2 SP q        steady block, the nearest to a cursor filling its cell
//   kCursorDefault   ESC [ 0 SP q        the user's own cursor shape again
//   kTitleSave       ESC [ 22 ; 0 t      push the window and icon titles on the terminal's stack
//   kTitleSetStart   ESC ] 0 ; TEXT BEL  set both titles to TEXT (kTitleSetEnd is the BEL)
//   kTitleRestore    ESC [ 23 ; 0 t      pop them again
// They go out only when standard output is a terminal and TERM is set and not
// "dumb"; anywhere else they would show as text. The newline that ends the
// output is none of them: every terminal gets it.

constexpr const char* kCursorBlock = "\x1b[2 q";
constexpr const char* kCursorDefault = "\x1b[0 q";
constexpr const char* kTitleSave = "\x1b[22;0t";
constexpr const char* kTitleSetStart = "\x1b]0;";
constexpr const char* kTitleSetEnd = "\x07";
constexpr const char* kTitleRestore = "\x1b[23;0t";

bool takesSequences(const char* term) {
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void send(const char* text) {
  writeText(text, std::strlen(text));
}

// --- Terminal set-up ---------------------------------------------------------------
//
// Set up at start and again on resume; undone on every way out and on Ctrl+Z.
// The signal handlers undo it too, so all of it is plain static state prepared
// beforehand, and the pair uses async-signal-safe calls only.

bool gKeyByKey = false;   // standard input is a terminal, read key by key
bool gSequences = false;  // escape sequences may be sent
bool gLineEnd = false;    // standard output is a terminal: end with a newline
termios gFoundSettings;
termios gKeyByKeySettings;
char gTitleSet[128];  // the whole sequence that sets the title
volatile sig_atomic_t gTitleSetLength = 0;
volatile sig_atomic_t gTitleSaved = 0;
volatile sig_atomic_t gSetUp = 0;

void sendTitle() {
  if (!gTitleSaved) {
    send(kTitleSave);
    gTitleSaved = 1;
  }
  writeText(gTitleSet, static_cast<std::size_t>(gTitleSetLength));
}

void setUpTerminal() {
  if (gKeyByKey) tcsetattr(STDIN_FILENO, TCSANOW, &gKeyByKeySettings);
  if (gSequences) {
    send(kCursorBlock);
    if (gTitleSetLength > 0) sendTitle();
  }
  gSetUp = 1;
}

// Nothing is checked: on the way out there is nothing left to do about a failure.
void restoreTerminal() {
  if (!gSetUp) return;
  gSetUp = 0;
  if (gKeyByKey) tcsetattr(STDIN_FILENO, TCSANOW, &gFoundSettings);
  if (gSequences) {
    send(kCursorDefault);
    if (gTitleSaved) {
      send(kTitleRestore);
      gTitleSaved = 0;
    }
  }
  // The last line stays on screen, and the shell's prompt starts below it.
  if (gLineEnd) send("\n");
}

void restoreAtExit() {
  // No resume or resize may set the terminal up again on the way out.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  restoreTerminal();
}

// --- Signals ---------------------------------------------------------------------

// A handler that wants the line drawn again sets the flag and writes a byte
// into the pipe, which ends a wait for input even when the signal came just
// before the wait began.
volatile sig_atomic_t gRedrawWanted = 0;
int gRedrawPipe[2] = {-1, -1};

void wantRedraw() {
  const int savedErrno = errno;
  gRedrawWanted = 1;
  const char byte = 0;
  if (gRedrawPipe[1] >= 0 && write(gRedrawPipe[1], &byte, 1) < 0) {
    // Full: a wake-up is already waiting.
  }
  errno = savedErrno;
}

using Handler = void (*)(int, siginfo_t*, void*);

void catchSignal(int signal, Handler handler) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  // No SA_RESTART: a wait for keys ends at once, so a redraw is not delayed.
  action.sa_flags = SA_SIGINFO;
  sigfillset(&action.sa_mask);  // one handler at a time
  sigaction(signal, &action, nullptr);
}

void setDefaultAction(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
}

void onFatalSignal(int signal, siginfo_t*, void*) {
  restoreTerminal();
  // Blocked while we are here; it ends the process as soon as we return.
  setDefaultAction(signal);
  raise(signal);
}

void onStop(int, siginfo_t*, void*) {
  const int savedErrno = errno;
  restoreTerminal();
  setDefaultAction(SIGTSTP);
  // SIGTSTP now stops us at once, and SIGCONT's handler runs before raise returns.
  sigset_t stopAndGo;
  sigemptyset(&stopAndGo);
  sigaddset(&stopAndGo, SIGTSTP);
  sigaddset(&stopAndGo, SIGCONT);
  sigprocmask(SIG_UNBLOCK, &stopAndGo, nullptr);
  raise(SIGTSTP);
  catchSignal(SIGTSTP, onStop);
  // An orphaned process group is not stopped, and no SIGCONT comes.
  if (!gSetUp) {
    setUpTerminal();
    wantRedraw();
  }
  errno = savedErrno;
}

// The shell put the terminal back into its own mode while we were stopped.
void onContinue(int, siginfo_t*, void*) {
  const int savedErrno = errno;
  setUpTerminal();
  wantRedraw();
  errno = savedErrno;
}

void onResize(int, siginfo_t*, void*) {
  wantRedraw();
}

bool endsTheProcess(int signal) {
  switch (signal) {
    case SIGKILL:  // cannot be caught
    case SIGSTOP:
    case SIGTSTP:  // stop
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:  // nothing by default
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
      return false;
  }
  return true;
}

bool ignoredFromStart(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void catchSignals() {
  // A signal ignored by whoever started us (nohup, say) stays ignored.
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (endsTheProcess(signal) && !ignoredFromStart(signal)) catchSignal(signal, onFatalSignal);
  }
  if (!ignoredFromStart(SIGTSTP)) catchSignal(SIGTSTP, onStop);
  catchSignal(SIGCONT, onContinue);
  catchSignal(SIGWINCH, onResize);
}

}  // namespace

// --- Console ---------------------------------------------------------------------

void prepareConsole() {
  gLineEnd = isatty(STDOUT_FILENO);
  gSequences = gLineEnd && takesSequences(std::getenv("TERM"));
  gKeyByKey = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gFoundSettings) == 0;
  if (gKeyByKey) {
    gKeyByKeySettings = gFoundSettings;
    // Each key as it is typed, without echo. ISIG stays, so Ctrl+C still ends
    // the program. Without IXON, Ctrl+S cannot freeze our output, and without
    // IEXTEN, Ctrl+V and Ctrl+O are keys too.
    gKeyByKeySettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    gKeyByKeySettings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    gKeyByKeySettings.c_cc[VMIN] = 1;
    gKeyByKeySettings.c_cc[VTIME] = 0;
  }
  if (pipe2(gRedrawPipe, O_CLOEXEC | O_NONBLOCK) != 0) gRedrawPipe[0] = gRedrawPipe[1] = -1;
  catchSignals();
  std::atexit(restoreAtExit);
  setUpTerminal();
}

void setConsoleTitle(const char* title) {
  gTitleSetLength = 0;  // not to be sent while it changes
  // The title is cut short enough for the whole sequence to fit.
  const int length =
      std::snprintf(gTitleSet, sizeof gTitleSet, "%s%.100s%s", kTitleSetStart, title, kTitleSetEnd);
  gTitleSetLength = length > 0 ? length : 0;
  if (gSequences) sendTitle();
}

bool redrawWanted() {
  // A handler writes its byte before it returns, so with the flag clear the
  // pipe is empty, and an idle pass makes no system call here.
  if (!gRedrawWanted) return false;
  gRedrawWanted = 0;
  char bytes[16];
  while (gRedrawPipe[0] >= 0 && read(gRedrawPipe[0], bytes, sizeof bytes) > 0) {
  }
  return true;
}

std::size_t consoleColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

namespace {

// --- Keys --------------------------------------------------------------------------

bool gEndOfInput = false;
// The last wait for input ran out with nothing to read, so the next look for a
// key need not ask the terminal again: an idle wake costs one system call.
bool gNothingWaiting = false;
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
    if (gKeyByKey) {
      gDecoder.feed(bytes[i]);
    } else {
      gPipedKeys.push_back(bytes[i]);
    }
  }
  return true;
}

bool keyQueued() {
  return gKeyByKey ? gDecoder.hasKey() : !gPipedKeys.empty();
}

}  // namespace

bool keyWaiting() {
  if (!keyQueued() && !gNothingWaiting) readInput(0);
  gNothingWaiting = false;
  // Half a sequence: give the rest a moment to arrive before it counts as Esc.
  if (gKeyByKey && !keyQueued() && gDecoder.midSequence() && !readInput(kEscapeDelayMs)) {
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
  if (gKeyByKey) return gDecoder.takeKey();
  const int code = gPipedKeys.front();
  gPipedKeys.pop_front();
  return code;
}

// --- Output and waiting ------------------------------------------------------------

// Async-signal-safe: the signal handlers write with it.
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
  // After the end of input, standard input would answer at once, every time.
  pollfd wakers[] = {{gRedrawPipe[0], POLLIN, 0}, {gEndOfInput ? -1 : STDIN_FILENO, POLLIN, 0}};
  gNothingWaiting = poll(wakers, 2, milliseconds) == 0;
}

void exitProcess(int code) {
  std::exit(code);
}

}  // namespace platform
