// Test support: runs a program in a pseudo-terminal, as a user would in a
// terminal window, or with pipes, as a script would; and publishes a control
// block for it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/control_block.h"
#include "sim/sim_platform.h"

inline constexpr std::chrono::milliseconds kPatience{5000};

// What a program sends last to a terminal that takes escape sequences: the
// user's cursor shape and window title back, then a newline (which the
// terminal turns into "\r\n").
inline constexpr std::string_view kFarewell = "\x1b[0 q\x1b[23;0t\r\n";

enum class Attachment { Terminal, Pipes };

// How a program is started: by default in a fresh pseudo-terminal (of no
// known width) that takes escape sequences.
struct SessionSetup {
  Attachment attachment = Attachment::Terminal;
  std::optional<std::string> term = "xterm";  // none: TERM unset
  std::vector<std::string> environment{};     // more of it, as NAME=value
  unsigned short columns = 0;                 // the terminal's width
  std::vector<int> closed{};                  // descriptors closed before the start
  // Standard error into a pipe that is never read, which soon fills.
  bool errorUnread = false;
};

class ProgramSession {
 public:
  explicit ProgramSession(const std::vector<std::string>& argv, const SessionSetup& setup = {});
  ~ProgramSession();
  ProgramSession(const ProgramSession&) = delete;
  ProgramSession& operator=(const ProgramSession&) = delete;

  // What the terminal held before the program changed anything.
  const termios& settingsBefore() const { return before_; }
  termios settingsNow() const;

  void type(std::string_view keys);
  // With pipes: the program's standard input comes to its end.
  void endInput();
  void signal(int signal);
  // With errorUnread: its standard error's reader goes away.
  void closeErrorReader();
  // The terminal changes its width, as when its window is resized.
  void resize(unsigned short columns);
  pid_t pid() const { return child_; }
  // Collects what the program has written so far, without waiting for more.
  void drain();
  // Collects output until `done` holds for all of it; false on time-out.
  bool waitFor(const std::function<bool(const std::string&)>& done,
               std::chrono::milliseconds patience = kPatience);
  bool waitForText(std::string_view text, std::chrono::milliseconds patience = kPatience);
  // The exit code, 128 + the signal for a killed program, or -1 on time-out.
  int waitForExit(std::chrono::milliseconds patience = kPatience);
  bool running();
  const std::string& output() const { return output_; }

 private:
  void collect(std::chrono::milliseconds wait);

  int master_ = -1;  // the program's output, and with a terminal its input too
  int slave_ = -1;   // kept open to read the settings after the program ends
  int input_ = -1;   // with pipes: the program's standard input
  int unread_ = -1;  // the never-read end of its standard error, held open
  pid_t child_ = -1;
  int status_ = -1;
  termios before_{};
  std::string output_;
};

inline constexpr const char* kNameTaken =
    "\"/TQ615\" already exists: a driver or a tq615sim (the demo?) publishes it; "
    "the tests use that name and never touch another program's block, so stop it first";

// Publishes "TQ615" the way the driver does, for as long as it lives. It never
// takes the name from another program, and removes it only while it is its own.
class TestBlock {
 public:
  explicit TestBlock(std::size_t size = 4096);
  ~TestBlock();
  TestBlock(const TestBlock&) = delete;
  TestBlock& operator=(const TestBlock&) = delete;

  ControlBlock& block() { return *static_cast<ControlBlock*>(view_.base); }
  // The block's bytes as they are now, for comparing before and after.
  std::vector<unsigned char> bytes() const;
  // As a driver that shrinks its block (the bytes past `size` must not be
  // touched any more) or grows it, with zeros.
  void resizeTo(std::size_t size);
  // Writes `contents` from the block's start, growing it as need be, in one
  // write: a program that sees the new size sees these bytes in it.
  void rewrite(const std::vector<unsigned char>& contents);

 private:
  platform::MappingHandle handle_ = -1;
  platform::View view_;
};

// Opens the "TQ615" that a program under test publishes, as the controller
// does; throws when there is none or it is too short to use.
class OpenedBlock {
 public:
  OpenedBlock();
  ~OpenedBlock();
  OpenedBlock(const OpenedBlock&) = delete;
  OpenedBlock& operator=(const OpenedBlock&) = delete;

  ControlBlock& block() { return *static_cast<ControlBlock*>(view_.base); }

 private:
  platform::MappingHandle handle_ = -1;
  platform::View view_;
};

// True while some program publishes "TQ615".
bool blockPublished();

// True when the two settings would make a terminal behave the same.
bool sameSettings(const termios& a, const termios& b);
// The visible text of every status line drawn so far, oldest first.
std::vector<std::string> statusLines(const std::string& output);
