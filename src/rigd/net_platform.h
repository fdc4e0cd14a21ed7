// All that the bridge knows of the operating system beyond the block, its
// standard streams and the clock: listening and client sockets, the wait for
// them and its stop signals. net_platform_posix.cpp and net_platform_win32.cpp
// implement it.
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

// Listens on every address that `address` names, at `port`, in `listeners`,
// with each one's address and port, as "127.0.0.1:4532" or "[::1]:4532", in
// `described`. False, with the reason in `why`, when any of them cannot be had.
bool listen(const char* address, std::uint16_t port, std::vector<Socket>& listeners,
            std::vector<std::string>& described, std::string& why);

// Accepted: a client, with its address and port in `peer`, that never blocks a
// call and whose death goes unnoticed for no longer than the keepalive probes
// take. None: no client waits. OutOfResources: one waits, but there is no
// descriptor or memory for it now.
enum class Acceptance { Accepted, None, OutOfResources };
Acceptance accept(Socket listener, Socket& client, std::string& peer);

// How a transfer went: how many bytes moved, nothing for now, the peer's
// orderly end of what it sends (receive only), or a connection that is gone.
enum class Flow { Moved, WouldBlock, Ended, Closed };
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
// Blocks until some socket in `watches` is ready, or `timeoutUs` microseconds
// have passed; for ever when it is negative.
void waitForEvents(std::vector<Watch>& watches, std::int64_t timeoutUs);

}  // namespace net
