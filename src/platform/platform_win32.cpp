// Windows: the named object is a section backed by the paging file, and the
// console is a Win32 console read through the C run time's _kbhit and _getch.
#include <conio.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4B:
    case 0x4D:
    case 0x4F:
    case 0x50:
    case 0x51:
    case 0x52:
    case 0x53:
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

// --- Stop requests -------------------------------------------------------------

std::atomic<bool> gStopRequested{false};

// Runs on a thread of its own. Closing the console ends the process once this
// returns; nothing is lost, since a section goes with its last handle.
BOOL WINAPI onConsoleEvent(DWORD) {
  gStopRequested = true;
  return TRUE;
}

// Quotes one argument so that the C run time's parser gives it back unchanged.
std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless they come before a quote.
    text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    text += c;
    backslashes = 0;
  }
  text.append(backslashes * 2, '\\');
  return text + '"';
}

}  // namespace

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

CreateResult createMapping(const char* name, std::size_t size, MappingHandle& handle) {
  const auto bytes = static_cast<unsigned long long>(size);
  HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                         static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name);
  if (mapping == nullptr) return CreateResult::Failed;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mapping);
    return CreateResult::NameTaken;
  }
  handle = fromHandle(mapping);
  return CreateResult::Created;
}

// The name goes with the last handle to the section; there is nothing to remove.
void removeMapping(const char*) {}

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

void pause(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
}

void exitProcess(int code) {
  std::exit(code);
}

// --- Processes -----------------------------------------------------------------

std::optional<ProcessHandle> startProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::string commandLine;
  for (const std::string& argument : argv) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += quoted(argument);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // In this console and with this program's standard handles, as a shell would
  // start it. The section's handle is not inheritable, so the name stays ours.
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  return fromHandle(process.hProcess);
}

std::optional<int> processExitCode(ProcessHandle process) {
  DWORD code = 0;
  if (WaitForSingleObject(toHandle(process), 0) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(toHandle(process), &code)) {
    return std::nullopt;
  }
  return static_cast<int>(code);
}

// A console program has no gentler way to be asked to stop that would not
// reach every other program in the console too.
void stopProcess(ProcessHandle process) {
  TerminateProcess(toHandle(process), 1);
}

void catchStopSignals() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() {
  return gStopRequested;
}

}  // namespace platform
