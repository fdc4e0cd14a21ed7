// All that the program knows of the operating system. Each call maps onto one
// or two system calls; platform_posix.cpp and platform_win32.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// A named shared-memory object: a HANDLE on Windows, a descriptor on POSIX.
using MappingHandle = std::intptr_t;

struct View {
  void* base = nullptr;
  std::size_t size = 0;  // bytes that may be touched from base on
};

// Opens /dev/null in place of whichever of standard input, output and error is
// closed, so that nothing the program opens later takes one of their numbers.
// First thing in main.
void keepStandardStreamsOpen();

// Opens an existing named object for reading and writing; never creates one.
std::optional<MappingHandle> openMapping(const char* name);
// Maps the whole object; a null base means failure.
View mapView(MappingHandle handle);
void unmapView(View view);
void closeMapping(MappingHandle handle);
// From now on a fault inside `view`, because the object under it shrank, ends
// the process with exit code 1 after `message` instead of a crash.
void endOnLostView(View view, const char* message);

// Full-cell cursor and, on a terminal, key-by-key input without echo. The
// console is left as it was found on every way out of the process and while
// the program is stopped.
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
void pause(int milliseconds);
[[noreturn]] void exitProcess(int code);

}  // namespace platform
