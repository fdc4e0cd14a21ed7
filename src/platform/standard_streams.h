// Standard input, output and error: kept open before a program opens anything
// else, and standard error written without ever waiting for its reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Opens /dev/null in place of whichever of standard input, output and error is
// closed, so that nothing the program opens later (the block, a socket) takes
// one of their numbers. First thing in main.
void keepStandardStreamsOpen();

// One line on standard error, in one write, however long that waits: for
// what is said before serving begins.
void writeError(const std::string& line);

// As much of `data` as standard error takes now, without waiting: how many
// bytes it took, 0 when it takes nothing now, or none once it never will
// again. It never changes how standard error behaves for the other programs
// that share it.
std::optional<std::size_t> writeErrorNow(const char* data, std::size_t size);

}  // namespace platform
