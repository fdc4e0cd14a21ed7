// termios and poll for tq615cat.
//
// The layout of divisions is as follows:
//   Signals           stop at once on request, removing our link first
//   Devices           a serial device, raw 8N1 at a speed
//   Pseudo-terminals  a new one, the lock and the link to it
//   Transfers         read, write, close
//   Comings           others open and close our pseudo-terminal
//   Waiting           one poll
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cat/serial_platform.h"

namespace serial {

struct Line {
  int fd = -1;
  int slave = -1;  // of our own pseudo-terminal, held open
  bool linked = false;
  int lock = -1;  // the lock beside the link, held while we serve
  // Told of each opening and closing of our pseudo-terminal by others.
  int watch = -1;
};

namespace {

// --- Signals ---------------------------------------------------------------------

// The link to remove on the way out, where it leads, and the lock file
// beside it, kept where a signal handler may read them: set while the stop
// signals are blocked.
char gLink[PATH_MAX];
char gTarget[PATH_MAX];
char gLock[PATH_MAX];
dev_t gLockDevice = 0;
ino_t gLockInode = 0;
volatile sig_atomic_t gLinked = 0;
// The device served and the settings it had, to put back on the way out.
int gDevice = -1;
termios gFound;

bool sameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Removes the link while it still leads to our pseudo-terminal, and the lock
// file while it is still ours: once another run has taken a name, it is
// theirs. The lock itself goes with the process. Only calls that a signal
// handler may make.
void removeOwnLink() {
  if (gLinked == 0) return;
  gLinked = 0;
  char target[PATH_MAX];
  const ssize_t length = readlink(gLink, target, sizeof target - 1);
  if (length >= 0) {
    target[length] = '\0';
    if (sameText(target, gTarget)) unlink(gLink);
  }
  struct stat status {};
  if (lstat(gLock, &status) == 0 && status.st_dev == gLockDevice && status.st_ino == gLockInode) {
    unlink(gLock);
  }
}

// As terminal programs leave a port: as they found it.
void restoreDevice() {
  if (gDevice >= 0) tcsetattr(gDevice, TCSANOW, &gFound);
  gDevice = -1;
}

void onStopSignal(int) {
  removeOwnLink();
  restoreDevice();
  _exit(0);
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void start() {
  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  stop.sa_mask = stopSignals();
  for (int signal : kStopSignals) sigaction(signal, &stop, nullptr);
  // A line opened from the background is set up, not stopped for it.
  signal(SIGTTOU, SIG_IGN);
  // A reader of standard error that goes away (a pipe to tee, a logger
  // restarted) fails the log's writes, which drop what they cannot write,
  // rather than ending the process with our link left behind.
  signal(SIGPIPE, SIG_IGN);
}

// --- Devices ---------------------------------------------------------------------

namespace {

speed_t speedCode(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B9600;
  }
}

// Raw bytes both ways, 8N1, no handshake of any kind, the modem's lines not
// heeded: a cable without them, or a pair of programs, works as well.
void makeRaw(termios& settings, int baud) {
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, speedCode(baud));
  cfsetospeed(&settings, speedCode(baud));
}

Opened failed(std::string why) {
  return {nullptr, "", std::move(why)};
}

}  // namespace

Opened openDevice(const std::string& device, int baud) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed("cannot open " + device + ": " + std::strerror(errno));
  termios found{};
  if (tcgetattr(fd, &found) != 0) {
    ::close(fd);
    return failed(device + " is no serial device");
  }
  // Recorded for the signal handler before anything is changed.
  const sigset_t stops = stopSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stops, &before);
  gFound = found;
  gDevice = fd;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  termios settings = found;
  makeRaw(settings, baud);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    const int error = errno;
    close(new Line{fd});
    return failed("cannot set " + device + " to " + std::to_string(baud) +
                  " baud, 8N1: " + std::strerror(error));
  }
  // Whatever waited in it was meant for someone else.
  tcflush(fd, TCIOFLUSH);
  return {new Line{fd}, device, ""};
}

// --- Pseudo-terminals --------------------------------------------------------------

namespace {

constexpr const char* kPseudoTerminals = "/dev/pts/";

// ".NAME.lock" beside the link NAME: a tq615cat serving the link holds an
// fcntl lock on it for as long as it runs, and writes into it its process
// and where the link leads. A lock goes with its process, however that ends
// (killed, crashed, the power cut), so one that can be taken tells that no
// tq615cat serves the link any more, and the record of where the link led
// tells that a link left behind is ours to replace.
std::string lockPath(const std::string& link) {
  const std::size_t slash = link.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  return link.substr(0, name) + "." + link.substr(name) + ".lock";
}

struct TakenLock {
  int fd = -1;           // -1 when not taken: then `why` says why
  std::string recorded;  // where the link led for the run before
  std::string why;
  dev_t device = 0;  // the lock file's, to know it again
  ino_t inode = 0;
};

// Takes the lock beside `link`, made if need be. Never through a symbolic
// link, and never on anything but a plain file.
TakenLock takeLock(const std::string& link, const std::string& path) {
  // A run that ends removes its lock file; the one opened just before that
  // is then no longer the one that counts: open the one there now.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == ELOOP) return {-1, "", path + " is a symbolic link, no lock file: not using it"};
      return {-1, "", "cannot make the link " + link + ": " + std::strerror(errno)};
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      return {-1, "", path + " is no lock file: not using it"};
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) != 0) {
      const int error = errno;
      if (error != EACCES && error != EAGAIN) {
        ::close(fd);
        return {-1, "", "cannot lock " + path + ": " + std::strerror(error)};
      }
      struct flock holder = whole;
      const bool held = fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
      ::close(fd);
      if (!held) continue;  // its holder ended just now
      const std::string who = holder.l_pid > 0
                                  ? "another tq615cat, process " + std::to_string(holder.l_pid)
                                  : "another tq615cat";
      return {-1, "", link + " is served by " + who + ": not replacing it"};
    }
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
      ::close(fd);
      continue;
    }
    char record[2 * PATH_MAX] = {};
    const ssize_t length = pread(fd, record, sizeof record - 1, 0);
    std::string recorded(record, length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::size_t line = recorded.find('\n');
    recorded = line == std::string::npos ? "" : recorded.substr(line + 1);
    if (const std::size_t end = recorded.find('\n'); end != std::string::npos) recorded.resize(end);
    return {fd, recorded, "", opened.st_dev, opened.st_ino};
  }
  return {-1, "", "cannot lock " + path + ": it keeps changing"};
}

// Our process and the pseudo-terminal the link is to lead to, written before
// the link is made, so that a link left behind is always recorded.
void record(int lock, const std::string& target) {
  const std::string text = std::to_string(getpid()) + "\n" + target + "\n";
  if (ftruncate(lock, 0) == 0) {
    [[maybe_unused]] const ssize_t written = pwrite(lock, text.data(), text.size(), 0);
  }
}

// Makes `link` lead to `target`, replacing only a link that a tq615cat made
// and left behind: the one the lock file records, or one to a
// pseudo-terminal that is gone. Empty when done; why not otherwise.
std::string makeLink(const std::string& link, const std::string& target,
                     const std::string& recorded) {
  if (symlink(target.c_str(), link.c_str()) == 0) return "";
  if (errno != EEXIST) return "cannot make the link " + link + ": " + std::strerror(errno);
  char old[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), old, sizeof old - 1);
  if (length < 0) return link + " exists and is no symbolic link: not replacing it";
  old[length] = '\0';
  struct stat status {};
  if (std::strncmp(old, kPseudoTerminals, std::strlen(kPseudoTerminals)) != 0) {
    return link + " exists and leads to " + old + ", no pseudo-terminal: not replacing it";
  }
  if (recorded != old && lstat(old, &status) == 0) {
    return link + " leads to " + old + ", which exists, and no tq615cat made it: not replacing it";
  }
  // Left by a run that ended without removing it.
  if (unlink(link.c_str()) != 0 && errno != ENOENT) {
    return "cannot replace the stale link " + link + ": " + std::strerror(errno);
  }
  if (symlink(target.c_str(), link.c_str()) == 0) return "";
  return "cannot make the link " + link + ": " + std::strerror(errno);
}

}  // namespace

Opened openPseudoTerminal(const std::string& link) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[PATH_MAX] = {};
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    const int error = errno;
    if (master >= 0) ::close(master);
    return failed(std::string("cannot open a pseudo-terminal: ") + std::strerror(error));
  }
  // Held open for as long as we serve: without it, the pseudo-terminal
  // reads as hung up whenever no client has it open, and would wake the
  // wait for ever.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (slave < 0 || tcgetattr(slave, &settings) != 0) {
    const int error = errno;
    if (slave >= 0) ::close(slave);
    ::close(master);
    return failed(std::string("cannot open the pseudo-terminal ") + name + ": " +
                  std::strerror(error));
  }
  makeRaw(settings, 9600);
  tcsetattr(slave, TCSANOW, &settings);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // Our own opening is past, so every one it tells is another program's.
  // Without it (no inotify instance left to the user), the line works as
  // before: what waits in it waits for the next program.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0 && inotify_add_watch(watch, name, IN_OPEN | IN_CLOSE) < 0) {
    ::close(watch);
    watch = -1;
  }

  // The lock, the link and their record for the signal handler come
  // together: a stop in between would leave them behind.
  const sigset_t stops = stopSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stops, &before);
  const std::string path = lockPath(link);
  TakenLock lock;
  if (path.size() >= sizeof gLock || std::strlen(name) >= sizeof gTarget) {
    lock.why = "the path " + link + " is too long";
  } else {
    lock = takeLock(link, path);
  }
  std::string why = lock.why;
  if (lock.fd >= 0) {
    record(lock.fd, name);
    why = makeLink(link, name, lock.recorded);
    if (why.empty()) {
      std::strcpy(gLink, link.c_str());
      std::strcpy(gTarget, name);
      std::strcpy(gLock, path.c_str());
      gLockDevice = lock.device;
      gLockInode = lock.inode;
      gLinked = 1;
    } else {
      // Nothing of ours is left to record.
      unlink(path.c_str());
      ::close(lock.fd);
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!why.empty()) {
    if (watch >= 0) ::close(watch);
    ::close(slave);
    ::close(master);
    return failed(why);
  }
  return {new Line{master, slave, true, lock.fd, watch}, name, ""};
}

// --- Transfers -------------------------------------------------------------------

namespace {

Transfer outcome(ssize_t result) {
  if (result > 0) return {Flow::Moved, static_cast<std::size_t>(result)};
  if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return {Flow::WouldBlock, 0};
  }
  // An end of file on a terminal is its hang-up.
  return {Flow::Closed, 0};
}

}  // namespace

Transfer read(Line& line, char* buffer, std::size_t size) {
  return outcome(::read(line.fd, buffer, size));
}

namespace {

// A pseudo-terminal whose program has switched echo on (stty sane does) would
// hand every answer back as input, and "?;" answered with "?;" is a loop
// without end. No CAT program wants the radio's answers echoed to the radio.
void keepEchoOff(int slave) {
  termios settings{};
  if (tcgetattr(slave, &settings) != 0 || (settings.c_lflag & (ECHO | ECHONL)) == 0) return;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  tcsetattr(slave, TCSANOW, &settings);
}

}  // namespace

Transfer write(Line& line, const char* data, std::size_t size) {
  if (line.slave >= 0) keepEchoOff(line.slave);
  const ssize_t result = ::write(line.fd, data, size);
  if (result == 0) return {Flow::WouldBlock, 0};
  return outcome(result);
}

void close(Line* line) {
  if (line == nullptr) return;
  const sigset_t stops = stopSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stops, &before);
  if (line->linked) removeOwnLink();
  restoreDevice();
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (line->slave >= 0) ::close(line->slave);
  if (line->lock >= 0) ::close(line->lock);
  if (line->watch >= 0) ::close(line->watch);
  ::close(line->fd);
  delete line;
}

// --- Comings and goings ------------------------------------------------------------

Comings takeComings(Line& line) {
  Comings comings;
  if (line.watch < 0) return comings;
  alignas(inotify_event) char events[4096];
  ssize_t length = 0;
  while ((length = ::read(line.watch, events, sizeof events)) > 0) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      // Events lost: someone may have come.
      comings.opened = comings.opened || (event->mask & (IN_OPEN | IN_Q_OVERFLOW)) != 0;
      comings.closed = comings.closed || (event->mask & IN_CLOSE) != 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (comings.opened || comings.closed) tcflush(line.slave, TCIFLUSH);
  return comings;
}

// --- Waiting ---------------------------------------------------------------------

Ready wait(Line& line, bool wantRead, bool wantWrite, std::int64_t timeoutUs) {
  pollfd polled[2] = {
      {line.fd, static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0},
      {line.watch, POLLIN, 0}};
  // ppoll, for the sub-millisecond looks at a radio that follows fast.
  const timespec timeout{static_cast<time_t>(timeoutUs / 1000000),
                         static_cast<long>(timeoutUs % 1000000 * 1000)};
  const int ready =
      ppoll(polled, line.watch >= 0 ? 2 : 1, timeoutUs < 0 ? nullptr : &timeout, nullptr);
  if (ready < 0 && errno != EINTR) {
    // Out of memory for the wait: try again later rather than at once.
    const timespec pause{0, 100000000};
    nanosleep(&pause, nullptr);
  }
  if (ready <= 0) return {};
  // A hang-up or an error is told whether or not input was asked for, so
  // that the next read finds it out rather than the wait waking for ever.
  return {(polled[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0,
          (polled[0].revents & POLLOUT) != 0, polled[1].revents != 0};
}

}  // namespace serial
