// tq615web's one loop: HTTP over Boost.Beast and Asio, every client served
// from one thread, the decisions taken by web_api.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "shared/log.h"
#include "shared/radio_semantics.h"
#include "web/web_api.h"
#include "web/web_options.h"

// Connections at once; one more takes the place of the one that has been
// silent longest.
inline constexpr std::size_t kMaxConnections = 256;
// What a request may be: its start line and headers, and its body.
inline constexpr std::size_t kHeaderLimit = 8 * 1024;
inline constexpr std::size_t kBodyLimit = 4 * 1024;
// A request must be whole within this long of the connection's readiness
// for it, and an answer taken within it.
inline constexpr std::int64_t kRequestTimeoutMs = 10000;
// While someone watches, how often the block is looked at for changes: as
// often as the CAT line's Auto Information looks.
inline constexpr std::int64_t kWatchLookUs = 10000;
// The longest an event stream stays silent.
inline constexpr std::int64_t kKeepAliveUs = 15000000;

// Listens as `options` says and serves until a stop signal: the exit code;
// 1, with why in `why`, when it cannot or will not listen as asked.
int serveWeb(const WebOptions& options, const std::string& token, Rig& rig,
             std::span<const PageFile> page, const Log& log, std::string& why);
