// tq615sim: stands in for the TQ615 driver on a machine without one. It
// publishes the control block, plays the radio behind it and, given a
// command, runs that command beside the block for as long as it lives.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/standard_streams.h"
#include "shared/time_stamp.h"
#include "sim/radio_model.h"
#include "sim/sim_options.h"
#include "sim/sim_platform.h"
#include "sim/taken_block.h"

namespace {

// How often the radio looks at the request fields.
inline constexpr int kLookIntervalMs = 5;
// How long a command may take to end by itself once we are stopped.
inline constexpr int kStopGraceMs = 500;
// How long a command asked to end may take before it is killed.
inline constexpr int kKillGraceMs = 2000;

void say(const std::string& text) {
  std::fputs(("tq615sim: " + text + "\n").c_str(), stderr);
}

// Standard error, a file, or nowhere: with a command beside it, the terminal
// is the command's, and a stray line would break its display.
class Log {
 public:
  Log() = default;
  ~Log() {
    if (file_ != nullptr && file_ != stderr) std::fclose(file_);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void toStandardError() { file_ = stderr; }
  bool toFile(const std::string& path) {
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
  }
  void line(const std::string& text) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s %s\n", timeStampNow().c_str(), text.c_str());
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

// The block this process created; its name is removed however main ends.
class PublishedBlock {
 public:
  PublishedBlock() = default;
  ~PublishedBlock() {
    if (!created_) return;
    if (view_.base != nullptr) platform::unmapView(view_);
    sim_platform::removeOwnMapping(kBlockName, handle_);
    platform::closeMapping(handle_);
  }
  PublishedBlock(const PublishedBlock&) = delete;
  PublishedBlock& operator=(const PublishedBlock&) = delete;

  sim_platform::CreateResult create(std::size_t size) {
    const sim_platform::CreateResult result =
        sim_platform::createMapping(kBlockName, size, handle_);
    created_ = result == sim_platform::CreateResult::Created;
    return result;
  }
  bool map() {
    view_ = platform::mapView(handle_);
    if (view_.base == nullptr) return false;
    sim_platform::watchBlock(kBlockName, handle_, view_);
    return true;
  }
  ControlBlock& block() { return *static_cast<ControlBlock*>(view_.base); }

 private:
  bool created_ = false;
  platform::MappingHandle handle_ = -1;
  platform::View view_;
};

std::int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The command's exit code once it has ended; none if it still runs after `patienceMs`.
std::optional<int> exitCodeWithin(sim_platform::ProcessHandle process, int patienceMs) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    if (const std::optional<int> code = sim_platform::processExitCode(process)) return code;
    if (millisecondsSince(start) >= patienceMs) return std::nullopt;
    platform::pause(kLookIntervalMs);
  }
}

// Gives the command a moment to end by itself (Ctrl+C and a hang-up reach it
// as well), then asks it to end, then kills it; its exit code.
int stopCommand(sim_platform::ProcessHandle process) {
  if (const std::optional<int> code = exitCodeWithin(process, kStopGraceMs)) return *code;
  sim_platform::stopProcess(process);
  if (const std::optional<int> code = exitCodeWithin(process, kKillGraceMs)) return *code;
  sim_platform::killProcess(process);
  std::optional<int> code;
  while (!code) code = exitCodeWithin(process, kKillGraceMs);
  return *code;
}

// Removes a block left behind under our name, but never one that a running
// program holds: a driver's, cut off from every program that opens the name
// afterwards, would cost the station its radio. True when the name may be
// taken now.
bool removeStaleBlock() {
  const std::optional<sim_platform::TakenName> taken = sim_platform::surveyTakenName(kBlockName);
  if (!taken) return true;
  const ReplaceVerdict verdict = judgeTakenBlock(kBlockName, taken->survey);
  const bool removed = verdict.remove && taken->held &&
                       sim_platform::removeSurveyedMapping(kBlockName, *taken->held);
  if (taken->held) platform::closeMapping(*taken->held);
  if (!verdict.remove) {
    say(verdict.refusal);
    return false;
  }
  if (!removed) {
    say(staleBlockKeptMessage(kBlockName));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::keepStandardStreamsOpen();
  const ParsedSimOptions parsed = parseSimOptions({argv + 1, argv + argc});
  if (!parsed.options) {
    say(parsed.error);
    std::fputs("tq615sim --help lists the options.\n", stderr);
    return 1;
  }
  const SimOptions& options = *parsed.options;
  if (options.help) {
    std::fputs(kSimUsage, stdout);
    return 0;
  }
  if (options.showVersion) {
    std::fputs(kSimVersion, stdout);
    return 0;
  }

  Log log;
  if (options.logFile) {
    if (!log.toFile(*options.logFile)) {
      say("cannot open the log file \"" + *options.logFile + "\"");
      return 1;
    }
  } else if (options.command.empty()) {
    log.toStandardError();
  }

  // Before the block exists, so that no signal can end us without removing it.
  sim_platform::catchStopSignals();
  if (options.replace && !removeStaleBlock()) return 1;
  PublishedBlock published;
  switch (published.create(options.size)) {
    case sim_platform::CreateResult::Created:
      break;
    case sim_platform::CreateResult::NameTaken:
      say(nameTakenMessage(kBlockName, sim_platform::namesRemovable(), options.replace));
      return 1;
    case sim_platform::CreateResult::Failed:
      say(std::string("cannot create the block \"") + kBlockName + "\"");
      return 1;
  }
  if (options.size > 0 && !published.map()) {
    say(std::string("cannot map the block \"") + kBlockName + "\"");
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  std::optional<Radio> radio;
  // The size asked for, not the one mapped: Windows maps whole pages.
  if (options.size >= kWatchedBytes) {
    RadioSettings settings = options.radio;
    settings.seed =
        static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    radio = startRadio(published.block(), options.layout, settings, 0);
  } else if (options.size >= sizeof(std::int32_t)) {
    published.block().version = options.layout;  // nothing else fits
  }
  log.line(std::string("published \"") + kBlockName + "\": layout version " +
           std::to_string(options.layout) + ", " + std::to_string(options.size) + " bytes");

  std::optional<sim_platform::ProcessHandle> command;
  if (!options.command.empty()) {
    command = sim_platform::startProcess(options.command);
    if (!command) {
      say("cannot start \"" + options.command.front() + "\"");
      return 127;
    }
  }

  while (true) {
    const std::int64_t nowMs = millisecondsSince(start);
    std::vector<RequestEvent> events;
    if (radio) events = step(*radio, published.block(), nowMs);
    if (sim_platform::blockTruncated()) break;  // what step saw is not the block's
    for (const RequestEvent& event : events) log.line(describe(event));
    if (command) {
      if (const std::optional<int> code = sim_platform::processExitCode(*command)) {
        log.line("the command ended with exit code " + std::to_string(*code));
        return *code;
      }
    }
    if (sim_platform::stopRequested() || (options.seconds && nowMs >= *options.seconds * 1000LL)) {
      break;
    }
    platform::pause(kLookIntervalMs);
  }

  std::optional<int> code;
  if (command) {
    code = stopCommand(*command);
    log.line("stopped; the command ended with exit code " + std::to_string(*code));
  } else {
    log.line("stopped");
  }
  if (sim_platform::blockTruncated()) {
    say(std::string("another program truncated the block \"") + kBlockName +
        "\": it is removed, and tq615sim ends");
    return 1;
  }
  return code.value_or(0);
}
