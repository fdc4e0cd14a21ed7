// What the driver stand-in needs of the operating system beyond what the
// controller does: publishing the named object instead of opening it, and
// running a command beside it. sim_platform_posix.cpp and
// sim_platform_win32.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim_platform {

enum class CreateResult { Created, NameTaken, Failed };
CreateResult createMapping(const char* name, std::size_t size, platform::MappingHandle& handle);
// Removes the name so that no one can open the object any more, but only
// while it still names the object behind `own`: once another process has
// replaced it, the name is theirs.
void removeOwnMapping(const char* name, platform::MappingHandle own);
// Removes the name whoever holds it: for a block left behind.
void removeMapping(const char* name);

using ProcessHandle = std::intptr_t;
std::optional<ProcessHandle> startProcess(const std::vector<std::string>& argv);
// The exit code once the process has ended (128 + the signal that ended it,
// where signals exist); none while it runs.
std::optional<int> processExitCode(ProcessHandle process);
void stopProcess(ProcessHandle process);
// Ctrl+C, termination and hang-up then only set a flag, so that the stand-in
// can remove its block before it ends.
void catchStopSignals();
bool stopRequested();

// The local calendar time of `seconds` since 1970 UTC, also where the C
// library's time_t has only 32 bits.
std::tm localTime(std::int64_t seconds);

}  // namespace sim_platform
