// Windows: the named object is a section backed by the paging file, and the
// console is a Win32 console read through the C run time's _kbhit and _getch,
// with the console's input handle to wait on.
#include <conio.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ctl/console_platform.h"
#include "platform/clock.h"
#include "shared/console_keys.h"

// The run time's start-up reads this to decide whether to expand wildcards in
// the command line; its default differs between toolchains. Both programs take
// their arguments as typed, "*" included.
extern "C" {
int _dowildcard = 0;
}

namespace platform {
namespace {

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

// The console's own input, as _getch reads it even when stdin is redirected;
// INVALID_HANDLE_VALUE without a console.
HANDLE consoleInput() {
  static const HANDLE input = [] {
    HANDLE handle =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && !GetConsoleMode(handle, &mode)) {
      CloseHandle(handle);
      return INVALID_HANDLE_VALUE;
    }
    return handle;
  }();
  return input;
}

// The records waiting in the console's input, oldest first, up to `limit`.
std::vector<INPUT_RECORD> peekInput(HANDLE input, DWORD limit = MAXDWORD) {
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(input, &count) || count == 0) return {};
  std::vector<INPUT_RECORD> records(count < limit ? count : limit);
  if (!PeekConsoleInputA(input, records.data(), static_cast<DWORD>(records.size()), &count)) {
    return {};
  }
  records.resize(count);
  return records;
}

bool isKeyPress(const INPUT_RECORD& record) {
  return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown;
}

// What every run time's _getch passes over: anything but a key press, and a
// press of a shift or lock key alone.
bool isNoKey(const INPUT_RECORD& record) {
  if (!isKeyPress(record)) return true;
  if (record.Event.KeyEvent.uChar.AsciiChar != 0) return false;
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
  }
  return false;
}

// A press that _getch returns at once everywhere: a character or a cursor key.
bool isCharacterOrCursorKey(const INPUT_RECORD& record) {
  return isKeyPress(record) && (record.Event.KeyEvent.uChar.AsciiChar != 0 ||
                                isCursorKey(record.Event.KeyEvent.wVirtualScanCode));
}

// Wine's console in a terminal reports Esc without its character, and the run
// time's _getch passes over that; a Windows console reports it with 0x1B.
bool isEscWithoutCharacter(const INPUT_RECORD& record) {
  return isKeyPress(record) && record.Event.KeyEvent.uChar.AsciiChar == 0 &&
         record.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE;
}

// A press that readKey returns at once everywhere.
bool isKeyReadAtOnce(const INPUT_RECORD& record) {
  return isCharacterOrCursorKey(record) || isEscWithoutCharacter(record);
}

// Wine's _kbhit counts neither cursor keys nor the newest record, so under
// Wine an arrow, or a letter still held down, would wait unseen until more
// input came. Other keys without a character are left to _kbhit: Wine's
// _getch passes over some of them and would block the loop.
bool keyPressPending() {
  const HANDLE input = consoleInput();
  if (input == INVALID_HANDLE_VALUE) return false;
  const std::vector<INPUT_RECORD> records = peekInput(input);
  return std::any_of(records.begin(), records.end(), isKeyReadAtOnce);
}

// Reads off the records at the head of the input that _getch would pass over,
// so that they cannot keep the input signalled; stops at the first that
// _getch might return. Only this thread reads the input, so the records read
// are the ones peeked at.
void dropLeadingNoKeys(HANDLE input) {
  constexpr DWORD kBatch = 64;
  while (true) {
    const std::vector<INPUT_RECORD> records = peekInput(input, kBatch);
    const auto keys = std::find_if_not(records.begin(), records.end(), isNoKey);
    const auto count = static_cast<DWORD>(keys - records.begin());
    if (count == 0) return;
    INPUT_RECORD dropped[kBatch];
    DWORD read = 0;
    if (!ReadConsoleInputA(input, dropped, count, &read) || keys != records.end()) return;
  }
}

bool inputQueued(HANDLE input) {
  DWORD count = 0;
  return GetNumberOfConsoleInputEvents(input, &count) && count > 0;
}

// Reads off an Esc without its character and all before it, when no
// character or cursor key comes first: every key with a command is one of
// those, and _getch, passing over the Esc, could block on the rest. Only
// this thread reads the input, so the records read are the ones peeked at.
bool takeEscWithoutCharacter() {
  const HANDLE input = consoleInput();
  if (input == INVALID_HANDLE_VALUE) return false;
  const std::vector<INPUT_RECORD> records = peekInput(input);
  const auto first = std::find_if(records.begin(), records.end(), isKeyReadAtOnce);
  if (first == records.end() || !isEscWithoutCharacter(*first)) return false;
  std::vector<INPUT_RECORD> taken(static_cast<std::size_t>(first - records.begin()) + 1);
  DWORD read = 0;
  return ReadConsoleInputA(input, taken.data(), static_cast<DWORD>(taken.size()), &read) &&
         read == taken.size();
}

// Set while _getch keeps the second code of a key whose prefix it returned:
// that code comes before any later key.
bool gSecondCodeKept = false;

}  // namespace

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
  return _kbhit() != 0 || keyPressPending();
}

int readKey() {
  if (!gSecondCodeKept && takeEscWithoutCharacter()) return kEscKey;
  const int code = _getch();
  gSecondCodeKept = !gSecondCodeKept && (code == kFunctionPrefix || code == kExtendedPrefix);
  return code;
}

// A console gets the text in one call: the run time hands a console its text
// a character at a time, which under Wine takes tens of milliseconds a line.
// Elsewhere the run time writes it, with its line ends.
void writeText(const char* text, std::size_t length) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(output, &mode) &&
      WriteConsoleA(output, text, static_cast<DWORD>(length), &written, nullptr)) {
    return;
  }
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

void waitForInput(int milliseconds) {
  const HANDLE input = consoleInput();
  if (input == INVALID_HANDLE_VALUE) {
    pause(milliseconds);
    return;
  }
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  while (true) {
    dropLeadingNoKeys(input);
    if (keyWaiting()) return;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return;
    const auto remaining = static_cast<DWORD>(deadline - now);
    // A key at the head that only _kbhit can judge keeps the input signalled:
    // it waits there, as does a console that cannot be waited on.
    if (inputQueued(input) || WaitForSingleObject(input, remaining) == WAIT_FAILED) {
      pause(static_cast<int>(remaining));
      return;
    }
  }
}

void exitProcess(int code) {
  std::exit(code);
}

}  // namespace platform
