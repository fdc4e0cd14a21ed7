// The control block that the TQ615 driver publishes in shared memory: the
// radio's current state, and the request fields through which it takes orders.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kBlockName = "TQ615";
inline constexpr std::int32_t kBlockVersion = 4;
// The part of the block that is compared and copied to notice changes.
inline constexpr std::size_t kWatchedBytes = 314;

enum ModeCode : std::int32_t { ModeFsk = 1, ModeAfsk = 2, ModeFm = 3 };
enum PowerCode : std::int32_t { PowerLow = 1, PowerMed = 2, PowerHigh = 3 };
enum IndicatorBit : std::uint8_t {
  IndicatorC = 0x01,
  IndicatorS = 0x02,
  IndicatorR = 0x04,
  IndicatorT = 0x08,
};

// The driver writes the block from its own process at any time, so every field
// is volatile: each access is one aligned load or store that is never cached.
// The controller writes only the four set* fields and never the unused words.
// Alignment pads the struct past kWatchedBytes; nothing touches the padding.
struct ControlBlock {
  volatile std::int32_t version;
  volatile std::uint32_t setFrequency;
  volatile std::uint32_t unused8;
  volatile std::int32_t setShift;
  volatile std::uint32_t unused16;
  volatile std::int32_t setMode;
  volatile std::int32_t setPower;
  volatile std::uint32_t unused28[16];
  volatile std::uint32_t frequency;
  volatile std::uint32_t unused96;
  volatile std::int32_t shift;
  volatile std::uint32_t unused104;
  volatile std::int32_t mode;
  volatile std::int32_t power;
  volatile std::uint32_t unused116[16];
  volatile std::uint8_t level;
  volatile std::uint8_t unused181[2];
  volatile std::uint8_t indicators;
  volatile std::uint8_t unused184[130];
};

static_assert(offsetof(ControlBlock, version) == 0);
static_assert(offsetof(ControlBlock, setFrequency) == 4);
static_assert(offsetof(ControlBlock, setShift) == 12);
static_assert(offsetof(ControlBlock, setMode) == 20);
static_assert(offsetof(ControlBlock, setPower) == 24);
static_assert(offsetof(ControlBlock, frequency) == 92);
static_assert(offsetof(ControlBlock, shift) == 100);
static_assert(offsetof(ControlBlock, mode) == 108);
static_assert(offsetof(ControlBlock, power) == 112);
static_assert(offsetof(ControlBlock, level) == 180);
static_assert(offsetof(ControlBlock, indicators) == 183);
static_assert(offsetof(ControlBlock, unused184) + sizeof(ControlBlock::unused184) == kWatchedBytes);
