// The bridge's one loop: every client served from one thread, without locks
// or threads, over the sockets of net_platform.h.
#pragma once

#include <cstddef>
#include <vector>

#include "rigd/net_platform.h"
#include "rigd/protocol.h"
#include "shared/log.h"

// At most this many clients at once; one more takes the place of the one that
// has been silent longest.
inline constexpr std::size_t kMaxClients = 64;
// A client's answers are held back once this many bytes of them wait unread,
// and its commands are read on once it has taken them: a client that asks
// and never reads costs this much, not what it asks for.
inline constexpr std::size_t kAnswerRoom = 16 * 1024;
// What is read of a client at once, and held of its commands not yet answered.
inline constexpr std::size_t kReadChunk = 16 * 1024;

// Serves clients on `listeners` for ever.
[[noreturn]] void serve(const std::vector<net::Socket>& listeners, Rig& rig, const Log& log);
