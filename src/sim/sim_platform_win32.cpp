// The stand-in on Windows: the block is a section backed by the paging file,
// and the command runs in the same console as a child process, in a job that
// ends it when the stand-in ends.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "shared/control_block.h"
#include "sim/sim_platform.h"

namespace sim_platform {
namespace {

HANDLE toHandle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

std::intptr_t fromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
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

// The job that every command started here joins. Its handle is never closed:
// it goes with this process however that ends, even by TerminateProcess, and
// Windows then ends the commands in the job.
HANDLE commandJob() {
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (created != nullptr && !SetInformationJobObject(created, JobObjectExtendedLimitInformation,
                                                       &limits, sizeof limits)) {
      CloseHandle(created);
      created = nullptr;
    }
    return created;
  }();
  return job;
}

// Starts the command suspended, in this console and with this program's
// standard handles, as a shell would start it. The section's handle and the
// job's are not inheritable, so the name stays ours and the job closes with us.
bool startSuspended(std::string commandLine, DWORD flags, PROCESS_INFORMATION& process) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  return CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | flags, nullptr, nullptr, &startup, &process) != FALSE;
}

void discard(const PROCESS_INFORMATION& process) {
  TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// Before Windows 8 a process that is in a job, as it is when this one is in
// one, cannot join a second: the command is then started again outside this
// process's job, where that job lets it. Failing that it runs outside ours.
void joinCommandJob(const std::string& commandLine, PROCESS_INFORMATION& process) {
  const HANDLE job = commandJob();
  if (job == nullptr || AssignProcessToJobObject(job, process.hProcess)) return;
  PROCESS_INFORMATION outside{};
  if (!startSuspended(commandLine, CREATE_BREAKAWAY_FROM_JOB, outside)) return;
  if (!AssignProcessToJobObject(job, outside.hProcess)) {
    discard(outside);
    return;
  }
  discard(process);
  process = outside;
}

}  // namespace

// --- Shared memory -------------------------------------------------------------

namespace {

// A section lives for as long as anyone holds it, so a bridge or a controller
// keeps a stand-in's block after the stand-in has gone. Version 0 marks it as
// published by no one, so that the next stand-in can publish into it again.
constexpr std::int32_t kWithdrawnVersion = 0;

// Takes over a section left withdrawn, at least `size` bytes long, and clears
// it as a new one would be. A live driver's or stand-in's block is never taken.
bool takeOverWithdrawn(HANDLE mapping, std::size_t size) {
  void* base = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  if (base == nullptr) return false;
  MEMORY_BASIC_INFORMATION region{};
  auto* block = static_cast<ControlBlock*>(base);
  const bool withdrawn = VirtualQuery(base, &region, sizeof region) != 0 &&
                         region.RegionSize >= size && block->version == kWithdrawnVersion;
  if (withdrawn) std::memset(base, 0, region.RegionSize);
  UnmapViewOfFile(base);
  return withdrawn;
}

}  // namespace

CreateResult createMapping(const char* name, std::size_t size, platform::MappingHandle& handle) {
  const auto bytes = static_cast<unsigned long long>(size);
  HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                         static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name);
  if (mapping == nullptr) return CreateResult::Failed;
  if (GetLastError() == ERROR_ALREADY_EXISTS && !takeOverWithdrawn(mapping, size)) {
    CloseHandle(mapping);
    return CreateResult::NameTaken;
  }
  handle = fromHandle(mapping);
  return CreateResult::Created;
}

// The name goes with the last handle to the section, which may not be ours.
void removeOwnMapping(const char*, platform::MappingHandle own) {
  if (void* base = MapViewOfFile(toHandle(own), FILE_MAP_WRITE, 0, 0, 0)) {
    static_cast<ControlBlock*>(base)->version = kWithdrawnVersion;
    UnmapViewOfFile(base);
  }
}
void removeMapping(const char*) {}

// A name lives on with whoever holds its section, and nothing removes it:
// there is never a block to judge, only a name taken.
bool namesRemovable() {
  return false;
}
std::optional<TakenName> surveyTakenName(const char*) {
  return std::nullopt;
}
bool removeSurveyedMapping(const char*, platform::MappingHandle) {
  return false;
}
// A section cannot be made shorter under its views.
void watchBlock(const char*, platform::MappingHandle, platform::View) {}
bool blockTruncated() {
  return false;
}

// --- Processes -----------------------------------------------------------------

std::optional<ProcessHandle> startProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::string commandLine;
  for (const std::string& argument : argv) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += quoted(argument);
  }
  PROCESS_INFORMATION process{};
  if (!startSuspended(commandLine, 0, process)) return std::nullopt;
  joinCommandJob(commandLine, process);
  ResumeThread(process.hThread);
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

void killProcess(ProcessHandle process) {
  TerminateProcess(toHandle(process), 1);
}

void catchStopSignals() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() {
  return gStopRequested;
}

}  // namespace sim_platform
