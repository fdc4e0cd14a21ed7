// What the fuzzers of the two protocol cores share: the radio their inputs'
// headers describe, and the rules about the block that every command keeps.
//
// A header's first 17 bytes:
//   byte 0       which asks for the radio find no driver: bit n for ask n, mod 8
//   bytes 1-4    the sizes of the reads the bytes arrive in, taken in turn
//   bytes 5-12   the radio's frequency and shift (little-endian), then one byte
//   13-16        each for its mode and power (signed), level and indicators
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/control_block.h"

namespace fuzzed {

inline constexpr std::size_t kRadioHeaderBytes = 17;
// A request the protocol has not written.
inline constexpr std::uint32_t kMarker = 0xA5A5A5A5;

inline void require(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "rule broken: %s\n", rule);
  std::abort();
}

inline std::uint32_t littleEndian(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// The radio as the header describes it; every other byte of the block holds a
// pattern that a stray write would change.
inline void showRadio(ControlBlock& block, const std::uint8_t* header) {
  std::memset(&block, 0x5A, sizeof block);
  block.version = kBlockVersion;
  block.setFrequency = kMarker;
  block.setShift = static_cast<std::int32_t>(kMarker);
  block.setMode = static_cast<std::int32_t>(kMarker);
  block.setPower = static_cast<std::int32_t>(kMarker);
  block.frequency = littleEndian(header + 5);
  block.shift = static_cast<std::int32_t>(littleEndian(header + 9));
  block.mode = static_cast<std::int8_t>(header[13]);
  block.power = static_cast<std::int8_t>(header[14]);
  block.level = header[15];
  block.indicators = header[16];
}

// The radio's block as the header says a driver publishes it: bit n of byte
// 0 set, ask n (mod 8) finds no driver. Counts the asks.
struct FuzzedDriver {
  ControlBlock& block;
  const std::uint8_t* header;
  unsigned asks = 0;

  ControlBlock* operator()() {
    const bool gone = (header[0] >> (asks++ % 8) & 1) != 0;
    return gone ? nullptr : &block;
  }
};

// The sizes of the reads the client's bytes arrive in, taken in turn; one
// byte at a time where the header gives only zeros.
inline std::vector<std::size_t> readSizes(const std::uint8_t* header) {
  std::vector<std::size_t> sizes(header + 1, header + 5);
  for (const std::size_t size : sizes) {
    if (size != 0) return sizes;
  }
  return {1};
}

using WatchedBytes = std::array<unsigned char, kWatchedBytes>;

inline WatchedBytes watchedBytes(const ControlBlock& block) {
  WatchedBytes copy;
  std::memcpy(copy.data(), &block, kWatchedBytes);
  return copy;
}

// Commands write the four request fields alone, with codes the driver knows;
// the driver played by the fuzzer writes the current-state fields.
inline void requireOnlyRequestsWritten(const ControlBlock& block, const std::uint8_t* header) {
  const auto isCodeOrUnwritten = [](std::int32_t value) {
    return (value >= 1 && value <= 3) || static_cast<std::uint32_t>(value) == kMarker;
  };
  require(isCodeOrUnwritten(block.setMode) && isCodeOrUnwritten(block.setPower),
          "a mode or power requested is a code the driver knows");
  const auto isRequest = [](std::size_t offset) {
    for (const std::size_t field :
         {offsetof(ControlBlock, setFrequency), offsetof(ControlBlock, setShift),
          offsetof(ControlBlock, setMode), offsetof(ControlBlock, setPower)}) {
      if (offset >= field && offset < field + 4) return true;
    }
    return false;
  };
  const auto isCurrentState = [](std::size_t offset) {
    return offset >= offsetof(ControlBlock, frequency) && offset < offsetof(ControlBlock, level);
  };
  ControlBlock fresh;
  showRadio(fresh, header);
  const WatchedBytes untouched = watchedBytes(fresh);
  const WatchedBytes now = watchedBytes(block);
  for (std::size_t offset = 0; offset < kWatchedBytes; ++offset) {
    require(now[offset] == untouched[offset] || isRequest(offset) || isCurrentState(offset),
            "commands write the four request fields only");
  }
}

}  // namespace fuzzed
