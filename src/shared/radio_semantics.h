// What the radio's settings mean, whoever asks for them: a request and how
// to tell it carried out, how long a set may wait for that, the repeater
// shift's direction and offset, the power steps, the signal level's scales
// and the bands. Every protocol the radio speaks (rigctld's, the TS-2000's)
// is syntax over these.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "shared/control_block.h"

// --- Requests ------------------------------------------------------------------------

enum class RequestField { Frequency, Shift, Mode, Power };

struct RadioRequest {
  RequestField field = RequestField::Frequency;
  std::int64_t value = 0;  // as the field holds it: Hz, or a code
  bool operator==(const RadioRequest&) const = default;
};

// One aligned store into the request field; nothing else is touched.
void writeRequest(ControlBlock& block, const RadioRequest& request);

// Whether the radio's current state shows the request.
bool radioShows(const ControlBlock& block, const RadioRequest& request);

// Whether the request field still holds what the request wrote.
bool requestHolds(const ControlBlock& block, const RadioRequest& request);

// What a driver does once it has carried the request out: the current-state
// field shows it.
void showCarriedOut(ControlBlock& block, const RadioRequest& request);

// --- The radio as every client's commands share it ---------------------------------

// The block, attached on demand, or null while no driver publishes a usable one.
using RadioSource = std::function<ControlBlock*()>;

// How long a set may wait for the radio to show what it asked, by default.
inline constexpr int kDefaultSetTimeoutMs = 800;

struct Rig {
  RadioSource source;
  int setTimeoutMs = kDefaultSetTimeoutMs;
  // The repeater offset, which the block keeps only while a shift is on.
  std::uint32_t offsetHz = 0;
  // How many blocks the source has attached so far, where it tells: what a
  // driver did says nothing of the one that publishes a block after it.
  std::function<std::uint64_t()> attachments = nullptr;
};

// The source's count of attachments; 0 where it keeps none.
inline std::uint64_t attachmentsOf(const Rig& rig) {
  return rig.attachments ? rig.attachments() : 0;
}

// Whether a driver's block was withdrawn or cut short while a command used
// it: the view then no longer holds the layout's version.
inline bool lostUnder(const ControlBlock* block) {
  return block != nullptr && block->version != kBlockVersion;
}

// The block as one command finds it: asked for at most once, and only by a
// command that needs it; none at all for a command answered as if no driver
// were there, as one is once the block turned out lost under it.
class RadioLook {
 public:
  RadioLook(Rig& rig, bool noDriver) : rig_(&rig), asked_(noDriver) {}

  Rig& rig() { return *rig_; }
  ControlBlock* radio() {
    if (!asked_) block_ = rig_->source();
    asked_ = true;
    return block_;
  }
  // The block as the command found it, if it asked.
  ControlBlock* found() const { return block_; }

 private:
  Rig* rig_;
  ControlBlock* block_ = nullptr;
  bool asked_;
};

// --- Sets and their answers ----------------------------------------------------------

// A set is answered once the radio shows what it asked (Done), when the
// driver is gone (NoDriver), or when the deadline passes first (Rejected:
// most often the driver refused it; a driver too slow looks the same).
enum class SetOutcome { Waiting, Done, Rejected, NoDriver };

// Writes the request; true when the radio shows it already.
bool startSet(ControlBlock& block, const RadioRequest& request);

// How a set written at some time stands now, on the block a fresh look
// found (null: no driver).
SetOutcome settleSet(const ControlBlock* block, const RadioRequest& request,
                     std::int64_t deadlineMs, std::int64_t nowMs);

// While a set waits, when to look at the block again, once it has waited
// `waitedUs`: after a quarter of that, from 100 us to 5 ms. A radio that
// follows at once is seen within a fraction of a millisecond, a slow one
// costs a few hundred looks a second, and a radio left alone none at all.
std::int64_t setLookAfterUs(std::int64_t waitedUs);

// --- The repeater shift ---------------------------------------------------------------

// The shift that a direction asked for from none starts with, while no
// offset was given: the ladder's first step.
inline constexpr std::uint32_t kDefaultOffsetHz = 1600000;

enum class ShiftDirection { None, Up, Down };

// The offset: the size of the radio's shift while it has one; while it is
// simplex, the last size seen or given, which the next direction takes up.
std::uint32_t repeaterOffset(Rig& rig, std::int32_t shift);

// The request for a direction, with the offset as above (the first step when
// there is none), as far as a request can carry it.
RadioRequest shiftRequest(Rig& rig, std::int32_t shift, ShiftDirection direction);

// Sets the offset: while the radio has a shift, the request for that size in
// its direction; while it is simplex, none: the offset waits for a direction.
std::optional<RadioRequest> offsetRequest(Rig& rig, std::int32_t shift, std::uint32_t hz);

// --- Power ----------------------------------------------------------------------------

// The three steps in watts: low, medium, high.
inline constexpr std::array<int, 3> kPowerWatts = {5, 10, 15};

// The watts of a power code; 0 for a code that is none.
int powerWatts(std::int32_t code);
// The power code nearest to `watts`; a value midway goes up.
std::int32_t powerForWatts(double watts);

// --- The signal level -----------------------------------------------------------------

// dB over S9: the block's level 0..255 spread over -54..+60.
int strengthDb(std::uint8_t level);

// The level on a meter of `steps` steps marked as radios mark their S-meters:
// S0 to S9 over the lower half, 6 dB an S unit, and S9 to 60 dB over it over
// the upper half.
int meterReading(std::uint8_t level, int steps);

// --- Bands -----------------------------------------------------------------------------

// A range of frequencies the radio can tune, both ends included, in Hz.
struct Band {
  std::uint32_t lowHz = 0;
  std::uint32_t highHz = 0;
  bool operator==(const Band&) const = default;
};

// 2 m and 70 cm.
inline constexpr std::array<Band, 2> kRadioBands = {
    {{144000000, 148000000}, {430000000, 440000000}}};
