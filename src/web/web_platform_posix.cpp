/*
 * Gives the POSIX side of webplatform: random bytes from getrandom, a token file read only when
 * its mode gives group and others nothing, and a token file written with mode 0600. Each loop
 * retries on EINTR and reports other failures in `why` through strerror; `caution` is never set
 * here.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "web/web_platform.h"

namespace webplatform {

// getrandom may return fewer bytes than asked for, so it is called until `count` bytes are filled;
// a return of 0 or a real error ends it as a failure.
std::optional<std::string> randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::optional<std::string> readSecretFile(const std::string& path, std::string& why,
                                          std::string& /*caution*/) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat status {};
  std::string text;
  // The mode is checked on the descriptor that was opened, so the file judged is the one read;
  // directories and devices are refused.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    why = "it is not a file";
  } else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    why = "others than its owner may read or change it: chmod 600 it";
  } else {
    char buffer[4096];
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) why = std::strerror(errno);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      // Once more than 64 KiB has come in, reading stops and the text is refused.
      if (text.size() > 64 * 1024) {
        why = "it is too long for a token";
        break;
      }
    }
  }
  ::close(fd);
  // Any branch that set `why` means failure, so `why` must be empty on entry for a success to
  // show.
  if (!why.empty()) return std::nullopt;
  return text;
}

bool writeSecretFile(const std::string& path, const std::string& text, std::string& why,
                     std::string& /*caution*/) {
  // Never through a link someone else placed; and owner-only even where the
  // file was there before with more.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  // fchmod narrows a file that already existed, because O_CREAT's mode applies only to a file it
  // creates.
  bool written = fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (written && done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) written = false;
    if (put > 0) done += static_cast<std::size_t>(put);
  }
  // A failed write leaves its errno for `why`; a close error replaces it only when everything
  // before had succeeded.
  if (!written) why = std::strerror(errno);
  if (::close(fd) != 0 && written) {
    why = std::strerror(errno);
    written = false;
  }
  return written;
}

}  // namespace webplatform
