// All that the program knows of the operating system. Each call maps onto one
// or two system calls; platform_posix.cpp and platform_win32.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A named shared-memory object: a HANDLE on Windows, a descriptor on POSIX.
using MappingHandle = std::intptr_t;

struct View {
  void* base = nullptr;
  std::size_t size = 0;  // bytes that may be touched from base on
};

// Opens an existing named object for reading and writing; never creates one.
std::optional<MappingHandle> openMapping(const char* name);
// Maps the whole object; a null base means failure.
View mapView(MappingHandle handle);
void unmapView(View view);
void closeMapping(MappingHandle handle);

// Full-cell cursor and, on a terminal, key-by-key input without echo. The
// terminal's settings are put back on every way out of the process.
void prepareConsole();
void setConsoleTitle(const char* title);
// True when a key code is waiting; never blocks for long.
bool keyWaiting();
// The next key code as the Windows console delivers it; blocks until there is one.
int readKey();
// Writes the text at once, in one piece.
void writeText(const char* text, std::size_t length);
void pause(int milliseconds);
[[noreturn]] void exitProcess(int code);

// For the driver stand-in, which publishes the object instead of opening it.
enum class CreateResult { Created, NameTaken, Failed };
CreateResult createMapping(const char* name, std::size_t size, MappingHandle& handle);
// Removes the name so that no one can open the object any more.
void removeMapping(const char* name);

// The stand-in's demo runs a command in the same console beside the block.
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

}  // namespace platform
