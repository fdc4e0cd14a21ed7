#include <windows.h>

#include <algorithm>

#include "platform/standard_streams.h"

namespace platform {

// Windows names what it opens by handles, which never take the place of a
// missing standard stream.
void keepStandardStreamsOpen() {}

void writeError(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

namespace {

// Only a pipe can be written without waiting: a console holds every write up
// while the user selects text in it or pauses it, and offers no way around
// that; a file never holds one up for long. Nor can a pipe be opened anew with
// a mode of its own, as on Linux: the mode belongs to the end that every
// holder of it shares, a parent's or a sibling's writes too. So it waits for
// no one only while we write, and is handed back as it was.
struct ErrorStream {
  HANDLE handle;
  bool pipe;
  DWORD mode;  // as we found it
};

// Less than any pipe's buffer.
constexpr DWORD kPipeWriteBytes = 512;

bool setPipeMode(HANDLE handle, DWORD mode) {
  return SetNamedPipeHandleState(handle, &mode, nullptr, nullptr) != 0;
}

ErrorStream openErrorStream() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD state = 0;
  const bool pipe =
      handle != nullptr && handle != INVALID_HANDLE_VALUE &&
      GetFileType(handle) == FILE_TYPE_PIPE &&
      GetNamedPipeHandleState(handle, &state, nullptr, nullptr, nullptr, nullptr, 0) != 0;
  const DWORD mode = state & (PIPE_NOWAIT | PIPE_READMODE_MESSAGE);
  // Setting the mode it has shows that we may set it at all.
  return {handle, pipe && setPipeMode(handle, mode), mode};
}

}  // namespace

std::optional<std::size_t> writeErrorNow(const char* data, std::size_t size) {
  static const ErrorStream stream = openErrorStream();
  const DWORD count = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  DWORD written = 0;
  bool ok;
  // A pipe that does not wait takes what fits and says how much; a write
  // larger than all its buffer may get nothing in, however long it waits.
  if (stream.pipe && setPipeMode(stream.handle, stream.mode | PIPE_NOWAIT)) {
    ok = WriteFile(stream.handle, data, std::min(count, kPipeWriteBytes), &written, nullptr) != 0;
    setPipeMode(stream.handle, stream.mode);
  } else {
    ok = WriteFile(stream.handle, data, count, &written, nullptr) != 0;
  }
  if (written > 0) return written;
  if (ok) return 0;
  // A disk that is full may have room again later.
  const DWORD error = GetLastError();
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return 0;
  return std::nullopt;
}

}  // namespace platform
