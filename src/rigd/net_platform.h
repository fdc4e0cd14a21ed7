// All that the bridge knows of the operating system beyond the block:
// listening and client sockets, the wait for them, its stop signals and its
// standard error. net_platform_posix.cpp and net_platform_win32.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace net {

// A socket: a SOCKET on Windows, a descriptor on POSIX.
using Socket = std::intptr_t;

// Readies sockets, and lets Ctrl+C, termination and a hang-up end the process
// at once with exit code 0: the bridge holds nothing that needs putting back.
// A peer that goes away never ends it.
void start();

// Listens on every address that `address` names, at `port`, in `listeners`.
// False, with the reason in `why`, when any of them cannot be had.
bool listen(const char* address, std::uint16_t port, std::vector<Socket>& listeners,
            std::string& why);

// A client waiting on `listener`, with its address and port in `peer`; false
// when none is waiting. Clients never block a call.
bool accept(Socket listener, Socket& client, std::string& peer);

// How a transfer went: how many bytes moved, nothing for now, or the end.
enum class Flow { Moved, WouldBlock, Closed };
struct Transfer {
  Flow flow;
  std::size_t bytes;
};
Transfer receive(Socket socket, char* buffer, std::size_t size);
Transfer send(Socket socket, const char* data, std::size_t size);
void close(Socket socket);
// Closes with a reset, dropping whatever the peer has not read: the kernel
// would otherwise keep it, and probe a peer that takes nothing, long after.
void reset(Socket socket);

struct Watch {
  Socket socket;
  bool wantRead = true;
  bool wantWrite = false;
  bool readable = false;  // set by waitForEvents; also for an error or a hang-up
  bool writable = false;
};
// Blocks, with no time-out, until some socket in `watches` is ready.
void waitForEvents(std::vector<Watch>& watches);

// One line on standard error, in one write, however long that waits: for
// what is said before serving begins.
void writeError(const std::string& line);
// As much of `data` as standard error takes now, without waiting: Moved,
// WouldBlock when it takes nothing now, or Closed once it never will again.
// It never changes how standard error behaves for the other programs that
// share it.
Transfer writeErrorNow(const char* data, std::size_t size);

}  // namespace net
