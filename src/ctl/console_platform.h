// All that the controller knows of the operating system beyond the shared
// layer: its console, its keys and its signals. Each call maps onto one or two
// system calls; console_platform_posix.cpp and console_platform_win32.cpp
// implement it.
#pragma once

#include <cstddef>

#include "platform/standard_streams.h"

namespace platform {

// Full-cell cursor and, on a terminal, key-by-key input without echo. The
// console is left as it was found on every way out of the process and while
// the program is stopped. Called before the block is attached, so that the
// guard of its view (platform/shared_memory.h) hears of a bus error first.
void prepareConsole();
void setConsoleTitle(const char* title);
// True, once, when the console asks for the status line afresh: after the
// program was resumed, or the console resized.
bool redrawWanted();
// The console's width in characters; 0 when it is not known.
std::size_t consoleColumns();
// True when a key code is waiting; never blocks for long.
bool keyWaiting();
// The next key code as the Windows console delivers it; blocks until there is one.
int readKey();
// Writes the text at once, in one piece.
void writeText(const char* text, std::size_t length);
// Returns once input may be waiting, or after `milliseconds` without any.
void waitForInput(int milliseconds);
[[noreturn]] void exitProcess(int code);

}  // namespace platform
