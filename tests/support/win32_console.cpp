/*
 * Gives the test executable a console of its own and lets tests drive the programs started in it:
 * input is made up as key records written into the console's input buffer, and results are read
 * back from its screen buffer, cursor and title. gInput and gScreen are that console's handles;
 * takeOwnConsole must run first, as main does before any test, since the other console helpers use
 * them. ConsoleProgram starts a program that lies next to the test executable and ends it together
 * with what it started, and TestBlock creates the named mapping for the programs.
 */
#include "support/win32_console.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// Both stay invalid until takeOwnConsole.
HANDLE gInput = INVALID_HANDLE_VALUE;
HANDLE gScreen = INVALID_HANDLE_VALUE;

HANDLE openInheritable(const char* device) {
  // Inheritable, so that processes created with handle inheritance can be given them.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE handle =
      CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error(std::string("cannot open ") + device);
  }
  return handle;
}

CONSOLE_SCREEN_BUFFER_INFO screenInfo() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(gScreen, &info)) throw std::runtime_error("no screen buffer");
  return info;
}

// Ctrl+C in the console is meant for the programs under test.
BOOL WINAPI ignoreConsoleEvent(DWORD) {
  return TRUE;
}

std::string directoryOfThisProgram() {
  // Everything up to and including the last backslash is kept, so C:\t\tests.exe gives C:\t\; a
  // path without a backslash gives an empty string.
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string directory(path, length);
  return directory.substr(0, directory.find_last_of('\\') + 1);
}

// Ends the process and all that it started, children first: a command that a
// stand-in started would outlive it and keep the block's name taken.
void endProcessTree(DWORD id) {
  // Each level takes a fresh snapshot; a process that cannot be opened is skipped, though its
  // children are still ended first.
  for (DWORD child : childProcesses(id)) endProcessTree(child);
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
    TerminateProcess(process, 1);
    // Waits until it is really gone, so what it held is released when this returns.
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
}

}  // namespace

std::vector<DWORD> childProcesses(DWORD parent) {
  std::vector<DWORD> children;
  // The snapshot lists processes at one instant, so one started after it is not found.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent) children.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

void takeOwnConsole() {
  // Leaves any console it inherited and makes a fresh one, so the screen the tests read holds only
  // what their programs write.
  FreeConsole();
  if (!AllocConsole()) throw std::runtime_error("AllocConsole failed");
  gInput = openInheritable("CONIN$");
  gScreen = openInheritable("CONOUT$");
  // The process's standard handles now name the new console.
  SetStdHandle(STD_INPUT_HANDLE, gInput);
  SetStdHandle(STD_OUTPUT_HANDLE, gScreen);
  SetStdHandle(STD_ERROR_HANDLE, gScreen);
  SetConsoleCtrlHandler(ignoreConsoleEvent, TRUE);  // unlike ignoring, not inherited
}

// Clears every cell of the buffer, not just the window, homes the cursor, drops pending input and
// sets a known cursor and title, so each test starts from the same screen.
void resetConsole(bool cursorVisible) {
  const CONSOLE_SCREEN_BUFFER_INFO info = screenInfo();
  const auto cells = static_cast<DWORD>(info.dwSize.X * info.dwSize.Y);
  DWORD written = 0;
  FillConsoleOutputCharacterA(gScreen, ' ', cells, COORD{0, 0}, &written);
  SetConsoleCursorPosition(gScreen, COORD{0, 0});
  FlushConsoleInputBuffer(gInput);
  const CONSOLE_CURSOR_INFO cursor{25, cursorVisible ? TRUE : FALSE};
  SetConsoleCursorInfo(gScreen, &cursor);
  SetConsoleTitleA("console test");
}

std::vector<std::string> screenRows() {
  const CONSOLE_SCREEN_BUFFER_INFO info = screenInfo();
  std::vector<std::string> rows;
  for (SHORT y = 0; y < info.dwSize.Y; ++y) {
    std::string row(static_cast<std::size_t>(info.dwSize.X), ' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterA(gScreen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y},
                                &read);
    // Trimmed to the characters actually read.
    row.resize(read);
    rows.push_back(row);
  }
  return rows;
}

std::string screenText() {
  std::string text;
  for (std::string row : screenRows()) {
    // Trailing spaces of each row and trailing empty rows are removed, so a screen holding only
    // "ab" on its top row yields just "ab", and a blank screen an empty string.
    row.erase(row.find_last_not_of(' ') + 1);
    text += row + '\n';
  }
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

COORD cursorPosition() {
  return screenInfo().dwCursorPosition;
}

CONSOLE_CURSOR_INFO cursorInfo() {
  CONSOLE_CURSOR_INFO cursor{};
  GetConsoleCursorInfo(gScreen, &cursor);
  return cursor;
}

std::string consoleTitle() {
  char title[256] = {};
  GetConsoleTitleA(title, sizeof title);
  return title;
}

Key letterKey(char character) {
  // VkKeyScanA returns the virtual key in its low byte and the shift state in its high byte; only
  // the Shift bit is kept, so 'A' becomes the A key with SHIFT_PRESSED.
  const SHORT scan = VkKeyScanA(character);
  const auto virtualKey = static_cast<WORD>(scan & 0xFF);
  const DWORD shift = (scan & 0x100) != 0 ? SHIFT_PRESSED : 0;
  return {virtualKey, static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC)), character,
          shift};
}

INPUT_RECORD keyRecord(const Key& key, bool down) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  KEY_EVENT_RECORD& event = record.Event.KeyEvent;
  event.bKeyDown = down ? TRUE : FALSE;
  event.wRepeatCount = 1;
  event.wVirtualKeyCode = key.virtualKey;
  event.wVirtualScanCode = key.scanCode;
  event.uChar.AsciiChar = key.character;
  event.dwControlKeyState = key.controlKeys;
  // A released Ctrl is no longer held.
  if (!down) event.dwControlKeyState &= ~static_cast<DWORD>(RIGHT_CTRL_PRESSED);
  return record;
}

void writeInput(const std::vector<INPUT_RECORD>& records) {
  DWORD written = 0;
  // Fewer records written than given also counts as a failure.
  if (!WriteConsoleInputA(gInput, records.data(), static_cast<DWORD>(records.size()), &written) ||
      written != records.size()) {
    throw std::runtime_error("writing the console's input failed");
  }
}

void type(const Key& key) {
  // A press and its release in one write, so both reach the input buffer together.
  writeInput({keyRecord(key, true), keyRecord(key, false)});
}

// `done` is tested before the deadline, so a condition that already holds returns true even with
// zero patience; otherwise it polls every 10 ms.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

ConsoleProgram::ConsoleProgram(const std::string& name, const std::vector<std::string>& args) {
  // Programs are looked for next to the test executable.
  std::vector<std::string> argv{directoryOfThisProgram() + name};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::optional<sim_platform::ProcessHandle> process = sim_platform::startProcess(argv);
  if (!process) throw std::runtime_error("cannot start " + argv[0]);
  process_ = *process;
}

ConsoleProgram::~ConsoleProgram() {
  // Gone for good before the next test takes the block's name.
  if (running()) endProcessTree(id());
  // The handle is closed whether or not the process had to be ended.
  CloseHandle(reinterpret_cast<HANDLE>(process_));
}

bool ConsoleProgram::running() {
  // Running means no exit code is available yet.
  return !sim_platform::processExitCode(process_).has_value();
}

DWORD ConsoleProgram::id() {
  return GetProcessId(reinterpret_cast<HANDLE>(process_));
}

void ConsoleProgram::terminate() {
  // Ends only this process, not what it started, unlike the destructor.
  TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
  WaitForSingleObject(reinterpret_cast<HANDLE>(process_), INFINITE);
}

// Summed over the threads that run now: Wine gives no process times for other
// processes, but it does give thread times.
std::chrono::milliseconds ConsoleProgram::cpuTime() {
  // FILETIME counts 100-nanosecond units in two 32-bit halves; dividing the sum by 10000 gives
  // milliseconds, so 25000000 units are 2500 ms.
  const auto hundredNs = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  const DWORD process = id();
  std::uint64_t total = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process) continue;
    // Threads that cannot be opened or queried add nothing.
    if (HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID)) {
      FILETIME created{}, exited{}, kernel{}, user{};
      if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
        total += hundredNs(kernel) + hundredNs(user);
      }
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
  return std::chrono::milliseconds(total / 10000);
}

int ConsoleProgram::waitForExit(std::chrono::milliseconds patience) {
  // -1 on time-out; otherwise the exit code, which running has just shown to exist.
  if (!waitUntil([this] { return !running(); }, patience)) return -1;
  return *sim_platform::processExitCode(process_);
}

// An existing mapping of that name makes CreateFileMappingA succeed with ERROR_ALREADY_EXISTS,
// which is turned into an error here; size is the mapping's size in bytes.
TestBlock::TestBlock(DWORD size) : size_(size) {
  mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, kBlockName);
  if (mapping_ == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    throw std::runtime_error("cannot create the test block");
  }
  // Length 0 maps the whole mapping.
  view_ = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0);
  if (view_ == nullptr) throw std::runtime_error("cannot map the test block");
}

TestBlock::~TestBlock() {
  UnmapViewOfFile(view_);
  CloseHandle(mapping_);
}

std::vector<unsigned char> TestBlock::bytes() const {
  const auto* begin = static_cast<const unsigned char*>(view_);
  // Copies size_ bytes, the size the mapping was created with.
  return {begin, begin + size_};
}

// Every console test runs in the one console that this process makes.
int main(int argc, char** argv) {
  // Google Test takes its own flags from argv first; then the console is made before any test
  // runs.
  testing::InitGoogleTest(&argc, argv);
  takeOwnConsole();
  return RUN_ALL_TESTS();
}
