// All that tq615cat knows of the operating system beyond the block, its
// standard streams and the clock: the serial line it serves, the wait on it
// and its stop signals. serial_platform_posix.cpp and serial_platform_win32.cpp
// implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace serial {

// Lets SIGTERM, SIGINT and SIGHUP (on Windows Ctrl+C, Ctrl+Break and closing
// the console) end the process at once with exit code 0, once the link to a
// pseudo-terminal of ours is removed and a device's settings are put back.
// A reader of standard error that goes away ends nothing.
void start();

// An open line, as each system holds it.
struct Line;

struct Opened {
  Line* line = nullptr;  // null when it could not be opened: then `why` says why
  std::string name;      // the device that clients open, for the log
  std::string why;
};

// Opens a serial device raw, 8N1 at `baud`, without handshake, for reads and
// writes that never wait; never as a controlling terminal. What waited in
// it before is dropped. The settings it had are put back by close() and by
// the stop signals. On Windows, "COM5" names \\.\COM5.
Opened openDevice(const std::string& device, int baud);

// Linux: opens a new pseudo-terminal, raw, and makes `link` a symbolic link
// to the device that clients open. Holds a lock beside the link for as long
// as it serves, and replaces nothing but a link that a run which has ended
// left behind: the one its lock recorded, or one to a pseudo-terminal that is
// gone. The other end is kept open here as well, so that the line never
// reads as hung up while no client has it open.
Opened openPseudoTerminal(const std::string& link);

// Closes the line, puts back a device's settings, and removes the link to a
// pseudo-terminal while it still leads to this one's.
void close(Line* line);

// How a transfer went: how many bytes moved, nothing for now, or a line that
// is gone (a device unplugged, the other end of a pair closed).
enum class Flow { Moved, WouldBlock, Closed };
struct Transfer {
  Flow flow;
  std::size_t bytes;
};
Transfer read(Line& line, char* buffer, std::size_t size);
// What the line has taken is on its way; it is never held up by a reader
// that does not read.
Transfer write(Line& line, const char* data, std::size_t size);

struct Ready {
  bool readable = false;  // also for a hang-up or an error, which the next read tells
  bool writable = false;
  bool comings = false;  // programs opened or closed the line: see takeComings()
};

// Programs that opened or closed the line since the last call. What waited
// in it for them is dropped already either way: what the master writes
// waits in the slave until read, so a program that left would leave its
// answers to the next, where a serial port starts clean for each program.
// Only our own pseudo-terminal tells; a device, and every line on Windows,
// tells nothing: a com0com pair's other end is a port of its own.
struct Comings {
  bool opened = false;
  bool closed = false;
};
Comings takeComings(Line& line);

// Blocks until the line has input (when asked for), takes output (when asked
// for), or `timeoutUs` microseconds have passed; for ever when it is negative.
Ready wait(Line& line, bool wantRead, bool wantWrite, std::int64_t timeoutUs);

}  // namespace serial
