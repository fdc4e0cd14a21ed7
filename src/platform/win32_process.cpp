/*
 * Turns Win32 error codes into one-line system text, and installs a console control handler that
 * runs an optional callback and then terminates the process with exit code 0. The callback pointer
 * is set before the handler is registered, so the handler's own thread finds it in place.
 */
#include "platform/win32_process.h"

#include <windows.h>

namespace platform {

std::string win32ErrorText(unsigned long error) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  // Trailing CR, LF, periods and spaces are trimmed, so a message ending in ".\r\n" loses all
  // three; text made only of these falls through to "error N".
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(error);
  return std::string(text, length);
}

namespace {

void (*gBeforeStop)() = nullptr;

// Runs on a thread of its own.
BOOL WINAPI onConsoleEvent(DWORD) {
  if (gBeforeStop != nullptr) gBeforeStop();
  TerminateProcess(GetCurrentProcess(), 0);
  return TRUE;
}

}  // namespace

void endOnConsoleStop(void (*before)()) {
  gBeforeStop = before;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace platform
