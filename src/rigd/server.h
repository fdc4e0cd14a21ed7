// The bridge's one loop: every client served from one thread, without locks
// or timers, over the sockets of net_platform.h.
#pragma once

#include <cstddef>
#include <vector>

#include "rigd/log.h"
#include "rigd/net_platform.h"
#include "rigd/protocol.h"

// At most this many clients at once; one more is let go as soon as it comes.
inline constexpr std::size_t kMaxClients = 64;
// A client that lets this many bytes of answers pile up unread is let go.
inline constexpr std::size_t kMaxUnsentBytes = 1 << 20;

// Serves clients on `listeners` for ever.
[[noreturn]] void serve(const std::vector<net::Socket>& listeners, const RadioSource& radio,
                        const Log& log);
