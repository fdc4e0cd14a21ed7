// The TQ615 Controller: sets and watches a TQ615 radio through its driver's
// control block, on one status line, with single keys as commands.
#include <cstring>

#include "ctl/attach_block.h"
#include "ctl/command_line.h"
#include "ctl/console_platform.h"
#include "ctl/monitor.h"
#include "shared/control_block.h"

namespace {

inline constexpr const char* kTitle = "TQ615 Controller";
inline constexpr const char* kBanner =
    "\nTQ615 Controller (c) 2026 the TQ615 Controller developers\n\n";

void print(const char* text) {
  platform::writeText(text, std::strlen(text));
}

// Writes the start settings as requests; what was not given is left alone.
void applyStartRequest(ControlBlock& block, const StartRequest& request) {
  if (request.frequencyKhz) {
    block.setFrequency = *request.frequencyKhz * 1000;
    block.setShift = request.shiftHz;
  }
  if (request.modeCode) block.setMode = *request.modeCode;
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::keepStandardStreamsOpen();
  const ParsedCommandLine parsed = parseCommandLine(argc, argv);
  // Help leaves the console as it is: no banner, title or cursor.
  if (parsed.help) {
    print(kControllerUsage);
    return 0;
  }
  platform::prepareConsole();
  print(kBanner);
  platform::setConsoleTitle(kTitle);

  if (!parsed.request) {
    print(parsed.message.c_str());
    return 1;
  }
  ControlBlock* block = attachBlock();
  applyStartRequest(*block, *parsed.request);
  runMonitor(*block);
}
