#include <fcntl.h>
#include <unistd.h>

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

}  // namespace platform
