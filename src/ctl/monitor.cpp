#include "ctl/monitor.h"

#include "ctl/attach_block.h"
#include "ctl/console_platform.h"
#include "ctl/status_line.h"
#include "shared/console_keys.h"
#include "shared/key_commands.h"

namespace {

// Byte by byte through volatile, because the driver may be writing as we read.
const volatile unsigned char* watchedBytes(const ControlBlock& block) {
  return reinterpret_cast<const volatile unsigned char*>(&block);
}

bool changedSinceSnapshot(const ControlBlock& block, const MonitorState& state) {
  const volatile unsigned char* bytes = watchedBytes(block);
  for (std::size_t i = 0; i < kWatchedBytes; ++i) {
    if (bytes[i] != state.snapshot[i]) return true;
  }
  return false;
}

void takeSnapshot(const ControlBlock& block, MonitorState& state) {
  const volatile unsigned char* bytes = watchedBytes(block);
  for (std::size_t i = 0; i < kWatchedBytes; ++i) state.snapshot[i] = bytes[i];
}

}  // namespace

PassEnd monitorPass(ControlBlock& block, MonitorState& state, const Console& console) {
  // A lost block may read as the zeros of the first snapshot.
  while (!console.blockLost() && !console.redrawWanted() && !changedSinceSnapshot(block, state) &&
         !console.keyWaiting()) {
    console.waitForInput(kPollIntervalMs);
  }
  takeSnapshot(block, state);
  const FittedLine fitted =
      fitStatusLine(formatStatusLine(block), console.columns(), state.drawnWidth);
  // Lost after this look, the block differs from the snapshot, and the next
  // pass ends at once.
  if (console.blockLost()) return PassEnd::Lost;
  state.drawnWidth = fitted.width;
  console.write(fitted.line);

  while (console.keyWaiting()) {
    const int code = foldedKey(console.readKey() & 0xFF);
    if (state.prefixPending) {
      state.prefixPending = false;
      handleExtendedKey(block, code);
    } else if (code == kFunctionPrefix || code == kExtendedPrefix) {
      state.prefixPending = true;
    } else if (code == kEscKey) {
      // The keys before it may have reached no radio: the user hears of it.
      return console.blockLost() ? PassEnd::Lost : PassEnd::Quit;
    } else {
      handlePlainKey(block, code);
    }
  }
  return PassEnd::Continue;
}

void runMonitor(ControlBlock& block) {
  const Console console{
      platform::keyWaiting,
      platform::readKey,
      [](const std::string& text) { platform::writeText(text.data(), text.size()); },
      platform::waitForInput,
      platform::redrawWanted,
      platform::consoleColumns,
      blockLost,
  };
  MonitorState state;
  PassEnd end = PassEnd::Continue;
  while (end == PassEnd::Continue) end = monitorPass(block, state, console);
  if (end == PassEnd::Lost) endOnLostBlock();
  releaseBlock();
  platform::exitProcess(0);
}
