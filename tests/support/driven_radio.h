// Test support for the protocol cores: the example radio (438.125 MHz,
// -7.6 MHz, AFSK, high power, T and S lit, level 128) behind a driver the
// test plays, which can be taken away and which carries out a waiting set at
// its next look unless told to refuse; its requests hold markers, so that a
// write anywhere shows.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shared/radio_semantics.h"
#include "support/example_radio.h"

// The one request a command may write; None: the block stays as it was.
enum class Request { None, Frequency, Shift, Mode, Power };

inline std::size_t offsetOf(Request request) {
  switch (request) {
    case Request::Frequency:
      return offsetof(ControlBlock, setFrequency);
    case Request::Shift:
      return offsetof(ControlBlock, setShift);
    case Request::Mode:
      return offsetof(ControlBlock, setMode);
    case Request::Power:
      return offsetof(ControlBlock, setPower);
    case Request::None:
      break;
  }
  return kWatchedBytes;
}

inline std::int64_t requested(const ControlBlock& block, Request request) {
  switch (request) {
    case Request::Frequency:
      return block.setFrequency;
    case Request::Shift:
      return block.setShift;
    case Request::Mode:
      return block.setMode;
    case Request::Power:
      return block.setPower;
    case Request::None:
      break;
  }
  return 0;
}

// Where the radio shows a request once it has carried it out: the same place
// in the current-state group.
inline std::size_t currentOffsetOf(Request request) {
  constexpr std::size_t kApart =
      offsetof(ControlBlock, frequency) - offsetof(ControlBlock, setFrequency);
  return request == Request::None ? kWatchedBytes : offsetOf(request) + kApart;
}

// What the driver does with a request at each look.
enum class Driver { Follows, Refuses };

using RadioState = void (*)(ControlBlock&);
using WatchedBytes = std::array<unsigned char, kWatchedBytes>;

class DrivenRadio : public testing::Test {
 protected:
  void SetUp() override { reset(); }

  void reset() {
    showExampleRadio(block);
    markRequests(block);
    asks = 0;
    rig.offsetHz = 0;
  }

  // The driver's look while a set waits: it carries the set out, or not, and
  // a millisecond passes.
  template <typename Session>
  void look(Session& session) {
    if (driverDoes == Driver::Follows) showCarriedOut(block, session.pending->request);
    ++nowMs;
  }

  WatchedBytes watched() const {
    WatchedBytes bytes;
    std::memcpy(bytes.data(), &block, kWatchedBytes);
    return bytes;
  }

  // No byte changed since `before` but those of `request` and, where the
  // driver carried it out, of the radio's state that shows it; and the
  // request holds `value`.
  void expectOnly(const WatchedBytes& before, Request request, std::int64_t value) const {
    const WatchedBytes after = watched();
    const std::size_t field = offsetOf(request);
    const std::size_t shown = currentOffsetOf(request);
    for (std::size_t i = 0; i < kWatchedBytes; ++i) {
      if ((i >= field && i < field + 4) || (i >= shown && i < shown + 4)) continue;
      if (after[i] != before[i]) {
        ADD_FAILURE() << "byte " << i << " of the block changed";
        break;
      }
    }
    if (request != Request::None) {
      EXPECT_EQ(requested(block, request), value);
    }
  }

  ControlBlock block{};
  bool driver = true;
  Driver driverDoes = Driver::Follows;
  std::int64_t nowMs = 1000;
  int asks = 0;
  Rig rig{[this]() -> ControlBlock* {
    ++asks;
    return driver ? &block : nullptr;
  }};
};
