// The Kenwood TS-2000's PC control commands, as programs that speak CAT send
// them, over the driver's block: bytes from the serial line in, answers out.
// No device and no clock (the time is handed in), so that tests and the
// fuzzer reach all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shared/control_block.h"
#include "shared/radio_semantics.h"

// A command longer than this before its ';' is discarded. The longest the
// TS-2000 knows, a memory channel written with MW, has about 50; this one
// leaves room for them all, so that every command the radio has is read
// whole and answered, while noise on the line never piles up.
inline constexpr std::size_t kMaxCatCommandBytes = 64;

// The radio as an IF answer shows it, and as Auto Information watches it.
struct CatView {
  std::uint32_t frequency = 0;
  std::int32_t shift = 0;
  std::int32_t mode = 0;
  std::int32_t power = 0;
  bool transmitting = false;
  bool operator==(const CatView&) const = default;
};

// A set whose request is written, waiting for the radio to show it.
struct CatSet {
  RadioRequest request;
  std::int64_t deadlineMs = 0;
  std::string command;  // as the client sent it, for the trace
};

// A set the radio refused at its deadline.
struct CatRefusal {
  RadioRequest request;
  std::int64_t untilMs = 0;      // remembered until a deadline's length after
  std::uint64_t attachment = 0;  // of the block that refused it
};

// One serial line's commands: what it sent and is not answered yet.
struct CatSession {
  std::string input;
  int autoInformation = 0;  // AI0..AI2
  // Later commands wait behind it.
  std::optional<CatSet> pending;
  // This line's last set, when the radio refused it and no other set came
  // since: the driver has seen that request already, so the same again is
  // refused at once instead of waiting out another deadline. Clients retry
  // a refused set, and would fall behind by a deadline a try. Only while it
  // still holds: the same block, its request field untouched, and within a
  // deadline's length, after which the set is written and waited for again.
  std::optional<CatRefusal> refused;
  // The radio as the last IF the client got showed it.
  std::optional<CatView> reported;
  // A command grown too long, thrown away until its ';'; its first bytes
  // are kept for the trace.
  bool discarding = false;
  std::string discarded;
};

// Hears each command answered, with what it was answered (nothing, for a set
// carried out).
using CatTrace = std::function<void(std::string_view command, std::string_view answers)>;

// Answers the commands the session holds, in order, appending the answers,
// until none is whole or a set waits (then call again later: it settles the
// set first).
void serveCat(CatSession& session, Rig& rig, std::int64_t nowMs, std::string& answers,
              const CatTrace* trace = nullptr);

// Takes `bytes` into the session, then serves it.
void feedCat(CatSession& session, std::string_view bytes, Rig& rig, std::int64_t nowMs,
             std::string& answers, const CatTrace* trace = nullptr);

// Until when a set waits, if one does: the loop then looks at the block often.
std::optional<std::int64_t> catSetDeadline(const CatSession& session);

// With Auto Information on: appends "IF...;" when frequency, mode, shift,
// power or TX/RX changed in the block since the last IF the client got,
// whoever changed them. Reads the block once; with it off, not at all.
void reportChanges(CatSession& session, Rig& rig, std::string& answers);
