// What the Win32 files of more than one program share: the system's words for
// an error, and an end on the console's stop events. Only *_win32.cpp files
// include this; win32_process.cpp implements it.
#pragma once

#include <string>

namespace platform {

// The system's text for a Win32 or Winsock error code, on one line; "error N"
// where the system has none.
std::string win32ErrorText(unsigned long error);

// From now on Ctrl+C, Ctrl+Break and closing the console end the process at
// once with exit code 0, before Windows would end it with a code of its own.
// For a program whose peers hold their own handles and whose block needs no
// putting back; `before`, if given, runs first, on the handler's own thread.
void endOnConsoleStop(void (*before)() = nullptr);

}  // namespace platform
