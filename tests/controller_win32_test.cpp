// The real tq615ctl.exe in a Win32 console of its own against a real "TQ615"
// section, with keys typed into the console and its screen read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ctl/command_line.h"
#include "support/example_radio.h"
#include "support/start_settings.h"
#include "support/win32_console.h"

namespace {

constexpr const char* kNotFound = "\nERROR: Hopline not running or TQ615 driver not found";

// The rows that hold a status line, by number.
std::vector<int> statusRows() {
  std::vector<int> found;
  const std::vector<std::string> rows = screenRows();
  for (std::size_t y = 0; y < rows.size(); ++y) {
    if (rows[y].rfind("QRG:", 0) == 0) found.push_back(static_cast<int>(y));
  }
  return found;
}

// The one status line on the screen, as long as the line is, or "" when there
// is none or more than one.
std::string statusLine() {
  const std::vector<int> rows = statusRows();
  if (rows.size() != 1) return "";
  return screenRows()[static_cast<std::size_t>(rows[0])].substr(0, exampleRadioLine().size());
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class ControllerConsoleTest : public testing::Test {
 protected:
  void SetUp() override { resetConsole(); }

  // A radio as the driver publishes it, with marked request fields.
  void publish(DWORD size = 4096, std::int32_t version = kBlockVersion) {
    program.reset();
    driver.reset();  // before the next one takes the name
    driver = std::make_unique<TestBlock>(size);
    showExampleRadio(driver->block());
    driver->block().version = version;
    markRequests(driver->block());
  }

  ConsoleProgram& start(const std::vector<std::string>& args = {}) {
    program.reset();
    resetConsole();
    program = std::make_unique<ConsoleProgram>("tq615ctl.exe", args);
    return *program;
  }

  bool drawn() {
    return waitUntil([] { return !statusLine().empty(); });
  }

  // Declared first, so that the program has gone before its block does.
  std::unique_ptr<TestBlock> driver;
  std::unique_ptr<ConsoleProgram> program;
};

TEST_F(ControllerConsoleTest, WithoutADriverItSaysSoAndFails) {
  ConsoleProgram& ctl = start();
  EXPECT_EQ(ctl.waitForExit(), 1);
  const std::string screen = screenText();
  EXPECT_EQ(screen.rfind("\nTQ615 Controller ", 0), 0u) << screen;
  EXPECT_TRUE(endsWith(screen, "\n\n" + std::string(kNotFound))) << screen;
}

TEST_F(ControllerConsoleTest, FillsTheCursorCellAndTitlesTheConsole) {
  for (bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "visible cursor" : "hidden cursor");
    resetConsole(visible);
    ConsoleProgram ctl("tq615ctl.exe", {});
    EXPECT_EQ(ctl.waitForExit(), 1);
    EXPECT_EQ(cursorInfo().dwSize, 100u);
    EXPECT_EQ(cursorInfo().bVisible != FALSE, visible) << "visibility is left as it was";
    EXPECT_EQ(consoleTitle(), "TQ615 Controller");
  }
}

TEST_F(ControllerConsoleTest, RefusesABlockOfAnotherVersion) {
  for (std::int32_t version : {3, 5}) {
    SCOPED_TRACE(version);
    publish(4096, version);
    const std::vector<unsigned char> before = driver->bytes();
    ConsoleProgram& ctl = start({"438125+", "a"});
    EXPECT_EQ(ctl.waitForExit(), 1);
    EXPECT_TRUE(endsWith(screenText(), "\n\nERROR: Different TQ615 driver version"))
        << screenText();
    EXPECT_EQ(driver->bytes(), before) << "nothing may be written into a refused block";
  }
}

TEST_F(ControllerConsoleTest, ABlockTooLargeToMapIsACommunicationError) {
  // Larger than a 32-bit program's address space; reserved only, so it costs nothing.
  const std::unique_ptr<void, decltype(&CloseHandle)> huge(
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0, 0xF0000000,
                         kBlockName),
      CloseHandle);
  ASSERT_NE(huge.get(), nullptr);
  ConsoleProgram& ctl = start();
  EXPECT_EQ(ctl.waitForExit(), 1);
  EXPECT_TRUE(endsWith(screenText(), "\n\nCommunication error")) << screenText();
}

// Windows maps whole pages, so a section shorter than the block is read as
// zeros past its end rather than refused.
TEST_F(ControllerConsoleTest, AShortSectionReadsAsZerosPastItsEnd) {
  driver = std::make_unique<TestBlock>(100);
  driver->block().version = kBlockVersion;
  driver->block().frequency = 145000000;  // bytes 92 to 95, still inside
  start();
  ASSERT_TRUE(drawn()) << screenText();
  EXPECT_EQ(statusLine(), "QRG: 145.000                ... *" + std::string(39, ' '));
  EXPECT_TRUE(program->running());
}

TEST_F(ControllerConsoleTest, DrawsTheStatusLineInPlace) {
  publish();
  start();
  ASSERT_TRUE(drawn()) << screenText();
  EXPECT_EQ(statusLine(), exampleRadioLine());
  const int row = statusRows()[0];
  EXPECT_EQ(cursorPosition().X, 0) << "the cursor rests at the start of the line";
  EXPECT_EQ(cursorPosition().Y, row);

  driver->block().frequency = 145500000;
  driver->block().shift = 1600000;
  const std::string changed = "QRG: 145.500 +1.6 AFSK HIGH TS. " + std::string(21, '*');
  EXPECT_TRUE(waitUntil([&] { return statusLine().rfind(changed, 0) == 0; })) << screenText();
  EXPECT_EQ(statusRows(), std::vector<int>{row}) << "redrawn over the old line";
  EXPECT_EQ(cursorPosition().Y, row);
}

TEST_F(ControllerConsoleTest, WritesTheStartSettingsBeforeTheFirstLine) {
  for (const StartSettingsCase& c : kStartSettingsCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    publish();
    start(c.args);
    ASSERT_TRUE(drawn()) << screenText();
    expectStartSettings(driver->block(), c);
  }
}

TEST_F(ControllerConsoleTest, UnknownOptionFailsBeforeTheBlockIsTouched) {
  // "*" reaches the program as it is: the run time expands no wildcards. The
  // blanks, quotes and backslashes of the last one survive the command line.
  for (const char* option : {"-x", "*", "x y \"z\" a\\b\\"}) {
    SCOPED_TRACE(option);
    publish();
    const std::vector<unsigned char> before = driver->bytes();
    ConsoleProgram& ctl = start({"438125", option});
    EXPECT_EQ(ctl.waitForExit(), 1);
    EXPECT_TRUE(endsWith(screenText(), "\n\nUnknown option \"" + std::string(option) + "\""))
        << screenText();
    EXPECT_EQ(driver->bytes(), before);
  }
}

TEST_F(ControllerConsoleTest, HelpPrintsTheUsageAndTouchesNothing) {
  publish();
  const std::vector<unsigned char> before = driver->bytes();
  const std::string title = consoleTitle();
  ConsoleProgram& ctl = start({"--help"});
  EXPECT_EQ(ctl.waitForExit(), 0);
  std::string usage = kControllerUsage;
  usage.pop_back();  // the screen's text has no blank row at its end
  EXPECT_EQ(screenText(), usage);
  EXPECT_EQ(consoleTitle(), title);
  EXPECT_EQ(cursorInfo().dwSize, 25u) << "the cursor is left as the console had it";
  EXPECT_EQ(driver->bytes(), before);
}

// The four request fields, as one value to compare.
struct Requests {
  std::uint32_t frequency = kMarker;
  std::uint32_t shift = kMarker;
  std::uint32_t mode = kMarker;
  std::uint32_t power = kMarker;
  bool operator==(const Requests&) const = default;
};

Requests requestsIn(const ControlBlock& block) {
  return {block.setFrequency, static_cast<std::uint32_t>(block.setShift),
          static_cast<std::uint32_t>(block.setMode), static_cast<std::uint32_t>(block.setPower)};
}

void PrintTo(const Requests& r, std::ostream* out) {
  *out << std::hex << "{" << r.frequency << ", " << r.shift << ", " << r.mode << ", " << r.power
       << "}";
}

// A key and what it leaves in the request fields.
struct KeyCase {
  const char* name;
  Key key;
  Requests requests;
};

// Marks the requests, lets `press` put the key in, and checks what it requested.
void expectRequests(ControlBlock& block, const KeyCase& c, const std::function<void()>& press) {
  SCOPED_TRACE(c.name);
  markRequests(block);
  press();
  EXPECT_TRUE(waitUntil([&] { return requestsIn(block) != Requests{}; }));
  Sleep(100);  // time for a wrong second request to show
  EXPECT_EQ(requestsIn(block), c.requests);
}

// Each key is typed alone, with nothing after it: under Wine the run time's
// _kbhit does not see an arrow or page key by itself.
TEST_F(ControllerConsoleTest, KeysWriteTheirRequests) {
  publish();
  driver->block().shift = 0;
  start();
  ASSERT_TRUE(drawn()) << screenText();
  for (const KeyCase& c : {
           KeyCase{"Up", kUp, {.frequency = 438150000}},
           KeyCase{"Down", kDown, {.frequency = 438100000}},
           KeyCase{"Right", kRight, {.frequency = 439125000}},
           KeyCase{"Left", kLeft, {.frequency = 437125000}},
           KeyCase{"Page Up", kPageUp, {.shift = 1600000}},
           KeyCase{"Page Down", kPageDown, {.shift = static_cast<std::uint32_t>(-1600000)}},
           KeyCase{"a", letterKey('a'), {.mode = ModeAfsk}},
           KeyCase{"T", letterKey('T'), {.mode = ModeFm}},
           KeyCase{"h", letterKey('h'), {.power = PowerHigh}},
           KeyCase{"l", letterKey('l'), {.power = PowerLow}},
       }) {
    expectRequests(driver->block(), c, [&] { type(c.key); });
  }
}

// Keys without a command must not leave the loop waiting for the next key.
TEST_F(ControllerConsoleTest, KeysWithoutACommandLeaveTheLineUpdating) {
  publish();
  start();
  ASSERT_TRUE(drawn()) << screenText();
  std::uint32_t frequency = 438125000;
  for (const auto& [name, key] :
       {std::pair{"F5", kF5}, std::pair{"right Ctrl", kRightCtrl}, std::pair{"keypad 5", kKeypad5},
        std::pair{"Home", kHome}, std::pair{"Delete", kDelete}}) {
    SCOPED_TRACE(name);
    type(key);
    Sleep(200);
    frequency += 1000000;
    driver->block().frequency = frequency;
    const std::string shown = "QRG: " + std::to_string(frequency / 1000000) + ".125";
    EXPECT_TRUE(waitUntil([&] { return statusLine().rfind(shown, 0) == 0; })) << screenText();
  }
  type(letterKey('m'));
  EXPECT_TRUE(waitUntil([this] { return driver->block().setPower == PowerMed; }));
  EXPECT_EQ(driver->block().setFrequency, kMarker);
  EXPECT_EQ(static_cast<std::uint32_t>(driver->block().setShift), kMarker);
  EXPECT_EQ(static_cast<std::uint32_t>(driver->block().setMode), kMarker);
}

// What a console queues besides keys: a focus change, a mouse move, a new
// buffer size, a released key and Shift pressed alone. _getch passes over all
// of them.
std::vector<INPUT_RECORD> inputWithoutKeys() {
  std::vector<INPUT_RECORD> records(3);
  records[0].EventType = FOCUS_EVENT;
  records[0].Event.FocusEvent.bSetFocus = TRUE;
  records[1].EventType = MOUSE_EVENT;
  records[1].Event.MouseEvent.dwMousePosition = COORD{5, 2};
  records[1].Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
  records[2].EventType = WINDOW_BUFFER_SIZE_EVENT;
  records[2].Event.WindowBufferSizeEvent.dwSize = COORD{80, 25};
  records.push_back(keyRecord(letterKey('x'), false));
  records.push_back(keyRecord(Key{VK_SHIFT, 0x2A, 0, SHIFT_PRESSED}, true));
  return records;
}

TEST_F(ControllerConsoleTest, InputThatIsNoKeyLeavesItIdle) {
  publish();
  start();
  ASSERT_TRUE(drawn()) << screenText();
  writeInput(inputWithoutKeys());
  Sleep(100);  // settled
  const std::chrono::milliseconds before = program->cpuTime();
  Sleep(1500);
  EXPECT_LE(program->cpuTime() - before, std::chrono::milliseconds(150)) << "it must not spin";

  driver->block().frequency = 145500000;
  EXPECT_TRUE(waitUntil([] { return statusLine().rfind("QRG: 145.500", 0) == 0; })) << screenText();
  type(letterKey('m'));
  EXPECT_TRUE(waitUntil([this] { return driver->block().setPower == PowerMed; }));
}

// A key counts once it is down, however much else is queued around it, and a
// key behind input that is no key is never lost.
TEST_F(ControllerConsoleTest, AKeyCountsTheMomentItGoesDown) {
  publish();
  start();
  ASSERT_TRUE(drawn()) << screenText();
  for (const KeyCase& c : {KeyCase{"m", letterKey('m'), {.power = PowerMed}},
                           KeyCase{"Up", kUp, {.frequency = 438150000}}}) {
    expectRequests(driver->block(), c, [&] {
      std::vector<INPUT_RECORD> records = inputWithoutKeys();
      records.push_back(keyRecord(c.key, true));
      writeInput(records);
    });
    writeInput({keyRecord(c.key, false)});
  }
}

// Keys typed one after another at different points of the loop's timeout each
// reach the block. The time from key to request is printed: under Wine on a
// busy machine it varies too much to bound, with the redraw that comes before
// the key taking most of it.
TEST_F(ControllerConsoleTest, KeysInARowEachReachTheBlock) {
  publish();
  start();
  ASSERT_TRUE(drawn()) << screenText();
  ControlBlock& block = driver->block();
  std::vector<double> delays;
  for (int i = 0; i < 21; ++i) {
    Sleep(37);  // not a multiple of the timeout
    const std::int32_t power = i % 2 == 0 ? PowerHigh : PowerLow;
    const auto start = std::chrono::steady_clock::now();
    type(letterKey(power == PowerHigh ? 'h' : 'l'));
    while (block.setPower != power) {
      ASSERT_LT(std::chrono::steady_clock::now() - start, kPatience) << "key " << i;
      Sleep(1);
    }
    delays.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(delays.begin(), delays.end());
  std::printf("key to request: median %.1f ms, fastest %.1f ms, slowest %.1f ms\n",
              delays[delays.size() / 2], delays.front(), delays.back());
}

TEST_F(ControllerConsoleTest, EscQuitsAndLeavesTheLineOnScreen) {
  for (const auto& [name, esc] :
       {std::pair{"Esc", kEsc}, std::pair{"Esc without its character", kEscWithoutCharacter}}) {
    SCOPED_TRACE(name);
    publish();
    ConsoleProgram& ctl = start({"438125"});
    ASSERT_TRUE(drawn()) << screenText();
    type(esc);
    EXPECT_EQ(ctl.waitForExit(), 0);
    EXPECT_EQ(statusLine(), exampleRadioLine());
    EXPECT_EQ(cursorPosition().X, 0);
    EXPECT_EQ(cursorPosition().Y, statusRows()[0]);
    EXPECT_EQ(cursorInfo().dwSize, 100u) << "the cursor stays as it was set at start";
  }
}

// An Esc without its character queued right behind another key. The run time
// hands over a cursor key in two reads, and the Esc must wait for the second,
// which would otherwise be read as a letter; keys that the run time passes
// over must not take the Esc with them.
TEST_F(ControllerConsoleTest, AnEscWithoutItsCharacterBehindAnotherKeyStillQuits) {
  for (const KeyCase& c : {KeyCase{"Up", kUp, {.frequency = 438150000}},
                           KeyCase{"keypad 5", kKeypad5, {}}, KeyCase{"F5", kF5, {}}}) {
    SCOPED_TRACE(c.name);
    publish();
    ConsoleProgram& ctl = start();
    ASSERT_TRUE(drawn()) << screenText();
    writeInput({keyRecord(c.key, true), keyRecord(c.key, false),
                keyRecord(kEscWithoutCharacter, true), keyRecord(kEscWithoutCharacter, false)});
    EXPECT_EQ(ctl.waitForExit(), 0);
    EXPECT_EQ(requestsIn(driver->block()), c.requests);
  }
}

}  // namespace
