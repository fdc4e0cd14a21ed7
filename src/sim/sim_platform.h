// What the driver stand-in needs of the operating system beyond what every
// program does: publishing the named object instead of opening it, and
// running a command beside it. sim_platform_posix.cpp and
// sim_platform_win32.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "sim/taken_block.h"

namespace sim_platform {

enum class CreateResult { Created, NameTaken, Failed };
// Where an object outlives its publisher while others hold it (Windows), one
// that a stand-in withdrew is published anew, cleared, rather than refused.
CreateResult createMapping(const char* name, std::size_t size, platform::MappingHandle& handle);
// Removes the name so that no one can open the object any more, but only
// while it still names the object behind `own`: once another process has
// replaced it, the name is theirs. Where the name lives on with the object's
// other holders (Windows), the block is marked withdrawn instead: version 0.
void removeOwnMapping(const char* name, platform::MappingHandle own);
// Removes the name whoever holds it.
void removeMapping(const char* name);

// True where the system removes a name on request; false where a name goes
// only with the last holder of its object (Windows).
bool namesRemovable();
// The object that a taken name names, and what the system shows of its
// holders; `held`, when it could be opened, keeps it open for
// removeSurveyedMapping and is closed by the caller.
struct TakenName {
  TakenBlockSurvey survey;
  std::optional<platform::MappingHandle> held;
};
// None when no object has the name, or where names cannot be removed.
std::optional<TakenName> surveyTakenName(const char* name);
// Removes the name, but only while it still names the object behind `held`:
// one published meanwhile is not the one judged. False when the system does
// not let the name go.
bool removeSurveyedMapping(const char* name, platform::MappingHandle held);
// From now on the view of the block published as `name` is watched: when
// another program truncates the object under it, its pages give way to
// private memory and blockTruncated() turns true, instead of the process
// ending; and a fault of the program itself removes the name (while it is
// `own`'s) before the process ends by it.
void watchBlock(const char* name, platform::MappingHandle own, platform::View view);
bool blockTruncated();

using ProcessHandle = std::intptr_t;
// Starts the command beside the stand-in, which it must not outlive: should
// the stand-in end without stopping it, it is asked to end as well.
std::optional<ProcessHandle> startProcess(const std::vector<std::string>& argv);
// The exit code once the process has ended (128 + the signal that ended it,
// where signals exist); none while it runs.
std::optional<int> processExitCode(ProcessHandle process);
// Asks the process to end.
void stopProcess(ProcessHandle process);
// Ends the process without asking.
void killProcess(ProcessHandle process);
// Ctrl+C, termination, hang-up and every other request to end then only set
// a flag, so that the stand-in can remove its block before it ends.
void catchStopSignals();
bool stopRequested();

}  // namespace sim_platform
