// tq615cat's one loop: the serial line served from one thread, without locks
// or timers while nothing happens, over the calls of serial_platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cat/cat_protocol.h"
#include "cat/serial_platform.h"
#include "shared/log.h"

// Answers and reports kept for a line that does not take them. Past this,
// the line's commands are read no further and Auto Information holds its
// reports, so that a line nobody reads costs this much and no more. The
// reports held are not lost: the next one, once the line takes output again,
// shows the radio as it is then.
inline constexpr std::size_t kLineRoom = 4 * 1024;
// What is read of the line at once, and held of its commands not yet answered.
inline constexpr std::size_t kLineReadChunk = 1024;

// With Auto Information on, how often the block is looked at for changes that
// others made: the controller's keys, the bridge, the driver. The block
// tells no one of a change, so it must be looked at; at this pace a change
// reaches the line within about 10 ms, half of them within about 5, for a hundred
// wake-ups a second, each a wait, a look at the block's name and a compare
// of a few words: some microseconds each, well under a thousandth of a core.
// A CAT program that asks for Auto Information wants the radio's changes as
// they happen (a logger's band map, a contest program's frequency), and with
// it off nothing is looked at at all.
inline constexpr std::int64_t kReportLookUs = 10000;

// Serves the line until it is gone. Returns why, for the log.
std::string serveLine(serial::Line& line, Rig& rig, const Log& log);
