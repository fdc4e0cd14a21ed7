// Windows: the named object is a section backed by the paging file, and the
// console is a Win32 console read through the C run time's _kbhit and _getch.
#include <conio.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console_keys.h"
#include "platform/platform.h"

namespace platform {
namespace {

HANDLE toHandle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

std::intptr_t fromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// --- Keys ----------------------------------------------------------------------

// Home, Up, Page Up, Left, Right, End, Down, Page Down, Insert and Delete: the
// keys that _getch delivers as a prefix and a second code.
bool isCursorKey(WORD scanCode) {
  switch (scanCode) {
    case kHomeCode:
    case kUpCode:
    case kPageUpCode:
    case kLeftCode:
    case kRightCode:
    case kEndCode:
    case kDownCode:
    case kPageDownCode:
    case kInsertCode:
    case kDeleteCode:
      return true;
  }
  return false;
}

// The Windows run time's _kbhit counts a pending press of a cursor key, but
// Wine's counts only presses that carry a character, so under Wine an arrow
// would wait unseen until a letter came. Other keys without a character are
// left out: Wine's _getch passes over them and would block the loop.
bool cursorKeyPending() {
  // The console's own input, as _getch reads it even when stdin is redirected.
  static const HANDLE input =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(input, &count) || count == 0) return false;
  std::vector<INPUT_RECORD> records(count);
  if (!PeekConsoleInputA(input, records.data(), count, &count)) return false;
  for (DWORD i = 0; i < count; ++i) {
    const INPUT_RECORD& record = records[i];
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        isCursorKey(record.Event.KeyEvent.wVirtualScanCode)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Windows names what it opens by handles, which never take the place of a
// missing standard stream.
void keepStandardStreamsOpen() {}

// --- Shared memory -------------------------------------------------------------

std::optional<MappingHandle> openMapping(const char* name) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  if (mapping == nullptr) return std::nullopt;
  return fromHandle(mapping);
}

View mapView(MappingHandle handle) {
  void* base = MapViewOfFile(toHandle(handle), FILE_MAP_WRITE, 0, 0, 0);
  if (base == nullptr) return {};
  // Windows maps whole pages: a section shorter than the block still gives a
  // readable view of a full page, and reads past the section's end see zeros,
  // not a fault. The size of the view is all that can be known here.
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(base, &region, sizeof region) == 0) {
    UnmapViewOfFile(base);
    return {};
  }
  return {base, region.RegionSize};
}

void unmapView(View view) {
  UnmapViewOfFile(view.base);
}

void closeMapping(MappingHandle handle) {
  CloseHandle(toHandle(handle));
}

// A section never shrinks: a view stays readable for as long as it is mapped.
void endOnLostView(View, const char*) {}

// --- Console -------------------------------------------------------------------

void prepareConsole() {
  // Without a console there is no cursor to change, and that is no error.
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_CURSOR_INFO cursor{};
  if (GetConsoleCursorInfo(output, &cursor)) {
    cursor.dwSize = 100;
    SetConsoleCursorInfo(output, &cursor);
  }
}

void setConsoleTitle(const char* title) {
  SetConsoleTitleA(title);
}

// A console program is never stopped and resumed, and its line is drawn at
// full width whatever the window's.
bool redrawWanted() {
  return false;
}

std::size_t consoleColumns() {
  return 0;
}

bool keyWaiting() {
  return _kbhit() != 0 || cursorKeyPending();
}

int readKey() {
  return _getch();
}

void writeText(const char* text, std::size_t length) {
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

// _kbhit is the only look at the console's keys, so the wait is a plain pause.
void waitForInput(int milliseconds) {
  pause(milliseconds);
}

void pause(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
}

void exitProcess(int code) {
  std::exit(code);
}

}  // namespace platform
