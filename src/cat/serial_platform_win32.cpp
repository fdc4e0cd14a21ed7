// The Win32 comm API for tq615cat: a COM port, overlapped, so that no read,
// write or wait ever holds up more than it should.
//
// The layout of divisions is as follows:
//   Console events  stop at once on Ctrl+C, Ctrl+Break, closing the console
//   Devices         a COM port, 8N1 at a speed, reads that return at once
//   Transfers       read, write (one at a time on its way), close
//   Waiting         for input and for the write on its way; a port whose wait
//                   cannot be trusted is polled
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string>

#include "cat/serial_platform.h"
#include "platform/win32_process.h"

namespace serial {

// What one write hands the port at a time: a few dozen answers.
constexpr DWORD kWriteBytes = 4096;
// How often a port whose wait cannot be trusted is looked at for input.
constexpr DWORD kPollMs = 20;
// How long closing waits for a wait on its way, which a broken port may never end.
constexpr DWORD kCloseWaitMs = 1000;

struct Line {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The wait for input: a WaitCommEvent on its way, which outlives a call.
  OVERLAPPED arrival{};
  DWORD events = 0;
  bool arrivalPending = false;
  // Whether the port is looked at every kPollMs instead: a WaitCommEvent
  // that ends at once with nothing to tell, or sets its event while still on
  // its way, would have the loop spin. Wine's, on a port without modem lines
  // such as a pseudo-terminal, does both.
  bool polling = false;
  // The port refused to tell its state: it is gone, as the next read says.
  bool failed = false;
  // Reads in a row that found nothing although input seemed to wait.
  int emptyReads = 0;
  OVERLAPPED reading{};
  // The write on its way, and the bytes it holds until it is done.
  OVERLAPPED writing{};
  bool writePending = false;
  bool writeFailed = false;
  std::array<char, kWriteBytes> outgoing{};
};

// --- Console events --------------------------------------------------------------

namespace {

// The port served and the settings it had, put back on the way out as
// terminal programs do. Set before the stop events can come.
HANDLE gPort = INVALID_HANDLE_VALUE;
DCB gFoundState{};
COMMTIMEOUTS gFoundTimeouts{};

void restorePort() {
  if (gPort == INVALID_HANDLE_VALUE) return;
  SetCommState(gPort, &gFoundState);
  SetCommTimeouts(gPort, &gFoundTimeouts);
}

}  // namespace

// The port closes with the process, so it can end right away once its
// settings are back.
void start() {
  platform::endOnConsoleStop(restorePort);
}

// --- Devices ---------------------------------------------------------------------

namespace {

Opened failed(std::string why) {
  return {nullptr, "", std::move(why)};
}

// COM10 and above can only be opened as \\.\COM10; every port can.
std::string devicePath(const std::string& device) {
  return device.starts_with("\\\\") ? device : "\\\\.\\" + device;
}

bool settle(Line& line, int baud) {
  DCB settings{};
  settings.DCBlength = sizeof settings;
  if (GetCommState(line.handle, &settings) == 0) return false;
  // Raw bytes both ways, 8N1, no handshake of any kind, the modem's lines
  // not heeded: a cable without them, or a virtual pair, works as well.
  settings.BaudRate = static_cast<DWORD>(baud);
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  settings.fBinary = TRUE;
  settings.fParity = FALSE;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDtrControl = DTR_CONTROL_ENABLE;
  settings.fRtsControl = RTS_CONTROL_ENABLE;
  settings.fDsrSensitivity = FALSE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fErrorChar = FALSE;
  settings.fNull = FALSE;
  settings.fAbortOnError = FALSE;
  if (SetCommState(line.handle, &settings) == 0) return false;
  // A read returns at once with what has come; a write takes as long as the
  // line needs, on its way while the loop goes on.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (SetCommTimeouts(line.handle, &timeouts) == 0) return false;
  if (SetCommMask(line.handle, EV_RXCHAR) == 0) return false;
  // Whatever waited in it was meant for someone else.
  PurgeComm(line.handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  for (OVERLAPPED* overlapped : {&line.arrival, &line.reading, &line.writing}) {
    overlapped->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped->hEvent == nullptr) return false;
  }
  return true;
}

}  // namespace

Opened openDevice(const std::string& device, int baud) {
  const HANDLE handle = CreateFileA(devicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      return failed("cannot open " + device + ": another program has it open");
    }
    return failed("cannot open " + device + ": " + platform::win32ErrorText(error));
  }
  auto* line = new Line;
  line->handle = handle;
  gFoundState.DCBlength = sizeof gFoundState;
  if (GetCommState(handle, &gFoundState) != 0 && GetCommTimeouts(handle, &gFoundTimeouts) != 0) {
    gPort = handle;
  }
  if (!settle(*line, baud)) {
    const DWORD error = GetLastError();
    close(line);
    return failed("cannot set " + device + " to " + std::to_string(baud) +
                  " baud, 8N1: " + platform::win32ErrorText(error));
  }
  return {line, device, ""};
}

Opened openPseudoTerminal(const std::string&) {
  return failed(
      "Windows has no pseudo-terminals: give a COM port, one end of a null-modem pair such as "
      "com0com's");
}

// --- Transfers -------------------------------------------------------------------

namespace {

// What became of an overlapped operation that has ended, or is to be
// waited for with `wait`: how many bytes it moved; none when it failed.
std::optional<DWORD> result(Line& line, OVERLAPPED& overlapped, bool wait) {
  DWORD moved = 0;
  if (GetOverlappedResult(line.handle, &overlapped, &moved, wait ? TRUE : FALSE) != 0) {
    return moved;
  }
  return std::nullopt;
}

bool gone(DWORD error) {
  return error != ERROR_IO_PENDING && error != ERROR_IO_INCOMPLETE;
}

// Ends the write on its way once it is done, noting whether it failed.
void settleWrite(Line& line) {
  if (!line.writePending || !HasOverlappedIoCompleted(&line.writing)) return;
  line.writePending = false;
  if (!result(line, line.writing, false)) line.writeFailed = true;
}

}  // namespace

Transfer read(Line& line, char* buffer, std::size_t size) {
  if (line.failed) return {Flow::Closed, 0};
  const DWORD count = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  ResetEvent(line.reading.hEvent);
  DWORD got = 0;
  if (ReadFile(line.handle, buffer, count, &got, &line.reading) == 0) {
    if (GetLastError() != ERROR_IO_PENDING) return {Flow::Closed, 0};
    // With reads that return at once, this is no wait.
    const std::optional<DWORD> moved = result(line, line.reading, true);
    if (!moved) return {Flow::Closed, 0};
    got = *moved;
  }
  line.emptyReads = got > 0 ? 0 : line.emptyReads + 1;
  return got > 0 ? Transfer{Flow::Moved, got} : Transfer{Flow::WouldBlock, 0};
}

Transfer write(Line& line, const char* data, std::size_t size) {
  settleWrite(line);
  if (line.writeFailed) return {Flow::Closed, 0};
  if (line.writePending) return {Flow::WouldBlock, 0};
  const DWORD count = static_cast<DWORD>(std::min<std::size_t>(size, kWriteBytes));
  std::copy_n(data, count, line.outgoing.data());
  ResetEvent(line.writing.hEvent);
  if (WriteFile(line.handle, line.outgoing.data(), count, nullptr, &line.writing) == 0) {
    if (gone(GetLastError())) return {Flow::Closed, 0};
    line.writePending = true;
  }
  return {Flow::Moved, count};
}

void close(Line* line) {
  if (line == nullptr) return;
  if (line->handle != INVALID_HANDLE_VALUE) {
    // What is on its way must end before its OVERLAPPED and bytes go.
    CancelIo(line->handle);
    if (line->arrivalPending && !HasOverlappedIoCompleted(&line->arrival)) {
      WaitForSingleObject(line->arrival.hEvent, kCloseWaitMs);
    }
    if (line->writePending) result(*line, line->writing, true);
    if (gPort == line->handle) restorePort();
    gPort = INVALID_HANDLE_VALUE;
    CloseHandle(line->handle);
  }
  for (OVERLAPPED* overlapped : {&line->arrival, &line->reading, &line->writing}) {
    if (overlapped->hEvent != nullptr) CloseHandle(overlapped->hEvent);
  }
  delete line;
}

// --- Comings and goings ------------------------------------------------------------

// The other end of a pair is a port of its own: nothing waits here for a
// program that has left.
Comings takeComings(Line&) {
  return {};
}

// --- Waiting ---------------------------------------------------------------------

namespace {

// Notes how the WaitCommEvent on its way ended, if it has: one that ended
// with nothing to tell will do so again at once.
void settleArrival(Line& line) {
  if (!line.arrivalPending || !HasOverlappedIoCompleted(&line.arrival)) return;
  line.arrivalPending = false;
  if (!result(line, line.arrival, false) || line.events == 0) line.polling = true;
}

// Whether input waits now, or the port failed, which the next read tells;
// if neither, a WaitCommEvent is on its way unless the port is polled.
bool inputWaits(Line& line) {
  settleArrival(line);
  if (line.arrivalPending && !line.polling) return false;
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(line.handle, &errors, &status) == 0) {
    line.failed = true;
    return true;
  }
  if (status.cbInQue > 0) return true;
  if (line.polling || line.arrivalPending) return false;
  // Input that comes between the look above and this is among the events
  // it reports at once.
  ResetEvent(line.arrival.hEvent);
  line.events = 0;
  if (WaitCommEvent(line.handle, &line.events, &line.arrival) != 0) {
    if (line.events != 0) return true;
    line.polling = true;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    line.arrivalPending = true;
  } else {
    line.polling = true;
  }
  return false;
}

}  // namespace

Ready wait(Line& line, bool wantRead, bool wantWrite, std::int64_t timeoutUs) {
  Ready ready;
  HANDLE handles[2];
  DWORD count = 0;
  if (wantWrite) {
    settleWrite(line);
    if (line.writePending) {
      handles[count++] = line.writing.hEvent;
    } else {
      ready.writable = true;
    }
  }
  // Input that reads keep not finding is looked at no more often than a
  // polled port, so that a port that reports what it does not deliver costs
  // no core.
  const bool stalled = wantRead && line.emptyReads >= 2;
  if (wantRead && !stalled) {
    if (inputWaits(line)) {
      ready.readable = true;
    } else if (!line.polling) {
      handles[count++] = line.arrival.hEvent;
    }
  }
  if (ready.readable || ready.writable) return ready;
  // Whole milliseconds, rounded up, so that a short wait is not a busy one.
  DWORD timeoutMs =
      timeoutUs < 0
          ? INFINITE
          : static_cast<DWORD>(std::min<std::int64_t>((timeoutUs + 999) / 1000, MAXDWORD - 1));
  if (wantRead && (line.polling || stalled)) timeoutMs = std::min(timeoutMs, kPollMs);
  if (count == 0) {
    Sleep(timeoutMs == INFINITE ? 100 : timeoutMs);
  } else {
    WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
  }
  if (wantWrite) {
    settleWrite(line);
    ready.writable = !line.writePending;
  }
  if (wantRead) {
    if (!line.polling && line.arrivalPending && !HasOverlappedIoCompleted(&line.arrival) &&
        WaitForSingleObject(line.arrival.hEvent, 0) == WAIT_OBJECT_0) {
      line.polling = true;
    }
    ready.readable = inputWaits(line);
  }
  return ready;
}

}  // namespace serial
