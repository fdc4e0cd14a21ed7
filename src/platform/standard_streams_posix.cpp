#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/standard_streams.h"

namespace platform {

// A program started with one of them closed would otherwise hand its number on:
// the controller's status line would be written into the block, the bridge's
// messages into a client's socket.
void keepStandardStreamsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Those below are open by now, so this is the lowest free number.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) _exit(1);  // no safe way to go on
  }
}

void writeError(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

namespace {

enum class ErrorWay {
  Plain,   // a file, or a device that never holds a write up for long
  Socket,  // as systemd gives its journal: sent without waiting
  Own,     // a pipe or terminal, through a descriptor of our own that never waits
  Polled,  // the same, where no descriptor of our own could be had
};

struct ErrorStream {
  ErrorWay way;
  int fd;
};

ErrorStream openErrorStream() {
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) return {ErrorWay::Plain, STDERR_FILENO};
  if (S_ISSOCK(status.st_mode)) return {ErrorWay::Socket, STDERR_FILENO};
  if (!S_ISFIFO(status.st_mode) && isatty(STDERR_FILENO) == 0) {
    return {ErrorWay::Plain, STDERR_FILENO};
  }
  // O_NONBLOCK on descriptor 2 itself would hold for everyone who shares its
  // open file description, the shell on its terminal among them, and fail
  // their writes. Opened anew through /proc, Linux gives it a description of
  // its own; never as a controlling terminal, which would bring its hang-ups.
  const int own = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (own >= 0) return {ErrorWay::Own, own};
  return {ErrorWay::Polled, STDERR_FILENO};
}

std::optional<std::size_t> written(ssize_t result) {
  if (result > 0) return static_cast<std::size_t>(result);
  // A full disk may have room again later.
  if (result == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOSPC) {
    return 0;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> writeErrorNow(const char* data, std::size_t size) {
  static const ErrorStream stream = openErrorStream();
  switch (stream.way) {
    case ErrorWay::Plain:
    case ErrorWay::Own:
      return written(write(stream.fd, data, size));
    case ErrorWay::Socket:
      return written(send(stream.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL));
    case ErrorWay::Polled: {
      pollfd ready{stream.fd, POLLOUT, 0};
      if (poll(&ready, 1, 0) <= 0) return 0;
      // A pipe that polls writable takes PIPE_BUF bytes at once; a terminal
      // takes that much soon. An error or a hang-up is reported by the write.
      return written(write(stream.fd, data, std::min<std::size_t>(size, PIPE_BUF)));
    }
  }
  return std::nullopt;
}

}  // namespace platform
