// Test support: a Win32 console of the test's own, in which a program runs as it
// would for a user, with keys typed into the console's input and its screen,
// cursor and title read back; and a control block published the way the driver
// does.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shared/control_block.h"
#include "sim/sim_platform.h"

inline constexpr std::chrono::milliseconds kPatience{10000};

// Leaves whatever console this process had and makes a new one, with its input
// and screen as the standard handles that started programs inherit.
void takeOwnConsole();
// Blanks the screen, homes the cursor, and gives the cursor and the title
// values that the program under test does not use.
void resetConsole(bool cursorVisible = true);

// Every row of the screen, full width.
std::vector<std::string> screenRows();
// The screen as text: rows without their trailing blanks, and no blank rows at
// the end.
std::string screenText();
COORD cursorPosition();
CONSOLE_CURSOR_INFO cursorInfo();
std::string consoleTitle();

// One key as the console reports it.
struct Key {
  WORD virtualKey;
  WORD scanCode;
  char character;
  DWORD controlKeys;  // while the key is down
};
inline constexpr Key kUp{VK_UP, 0x48, 0, ENHANCED_KEY};
inline constexpr Key kDown{VK_DOWN, 0x50, 0, ENHANCED_KEY};
inline constexpr Key kLeft{VK_LEFT, 0x4B, 0, ENHANCED_KEY};
inline constexpr Key kRight{VK_RIGHT, 0x4D, 0, ENHANCED_KEY};
inline constexpr Key kPageUp{VK_PRIOR, 0x49, 0, ENHANCED_KEY};
inline constexpr Key kPageDown{VK_NEXT, 0x51, 0, ENHANCED_KEY};
inline constexpr Key kHome{VK_HOME, 0x47, 0, ENHANCED_KEY};
inline constexpr Key kDelete{VK_DELETE, 0x53, 0, ENHANCED_KEY};
inline constexpr Key kEsc{VK_ESCAPE, 0x01, 0x1B, 0};
// Esc as Wine's console reports it in a terminal.
inline constexpr Key kEscWithoutCharacter{VK_ESCAPE, 0x01, 0, 0};
inline constexpr Key kF5{VK_F5, 0x3F, 0, 0};
inline constexpr Key kRightCtrl{VK_CONTROL, 0x1D, 0, ENHANCED_KEY | RIGHT_CTRL_PRESSED};
inline constexpr Key kKeypad5{VK_CLEAR, 0x4C, 0, 0};  // with Num Lock off
// A letter or digit key; an upper-case letter comes with Shift held.
Key letterKey(char character);

// The console's record of the key going down or coming up.
INPUT_RECORD keyRecord(const Key& key, bool down);
// Puts the records into the console's input, after what is already there.
void writeInput(const std::vector<INPUT_RECORD>& records);
// Presses and releases the key: a key-down and a key-up record.
void type(const Key& key);

// Polls until `done` holds; false on time-out.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience);

// The processes that the process `parent` started and that still run.
std::vector<DWORD> childProcesses(DWORD parent);

// A program from beside this one, started in this console.
class ConsoleProgram {
 public:
  ConsoleProgram(const std::string& name, const std::vector<std::string>& args);
  ~ConsoleProgram();  // ends the program if it still runs
  ConsoleProgram(const ConsoleProgram&) = delete;
  ConsoleProgram& operator=(const ConsoleProgram&) = delete;

  bool running();
  DWORD id();
  // Ends this program alone, the way Task Manager does.
  void terminate();
  // Processor time used so far by its threads, in user and kernel mode together.
  std::chrono::milliseconds cpuTime();
  // The exit code, or -1 on time-out.
  int waitForExit(std::chrono::milliseconds patience = kPatience);

 private:
  sim_platform::ProcessHandle process_;
};

// Publishes "TQ615" the way the driver does, for as long as it lives.
class TestBlock {
 public:
  explicit TestBlock(DWORD size = 4096);
  ~TestBlock();
  TestBlock(const TestBlock&) = delete;
  TestBlock& operator=(const TestBlock&) = delete;

  ControlBlock& block() { return *static_cast<ControlBlock*>(view_); }
  // The section's bytes as they are now, for comparing before and after.
  std::vector<unsigned char> bytes() const;

 private:
  HANDLE mapping_;
  void* view_;
  DWORD size_;
};
