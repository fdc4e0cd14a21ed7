// The radio that the driver stand-in plays: it takes requests over into the
// current state after a latency, refuses what it cannot carry out, and makes
// the level and indicators move like a radio on the air. Time is handed in;
// nothing here reads a clock or does I/O.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "shared/control_block.h"
#include "shared/radio_semantics.h"

inline constexpr int kDefaultLatencyMs = 150;
// The bands the stand-in's radio tunes unless told others.
inline const std::vector<Band> kDefaultBands(kRadioBands.begin(), kRadioBands.end());

// The radio as a fresh block shows it.
inline constexpr std::uint32_t kStartFrequencyHz = 438125000;
inline constexpr std::int32_t kStartShiftHz = 0;
inline constexpr std::int32_t kStartMode = ModeFm;
inline constexpr std::int32_t kStartPower = PowerLow;

struct RadioSettings {
  int latencyMs = kDefaultLatencyMs;
  std::vector<Band> bands = kDefaultBands;
  bool animated = true;  // false: level and indicators stay zero
  std::uint32_t seed = 1;
};

// The request group as one value: what the radio last saw there.
struct Requests {
  std::uint32_t frequency = 0;
  std::int32_t shift = 0;
  std::int32_t mode = 0;
  std::int32_t power = 0;
};

// One request the radio saw, and what it made of it.
struct RequestEvent {
  RequestField field = RequestField::Frequency;
  std::int64_t value = 0;  // as the field holds it: Hz, or a code
  bool accepted = false;
  int latencyMs = 0;   // when accepted: how long until it is carried out
  std::string reason;  // when refused: why
};

enum class Phase { Quiet, Carrier, Signal, Transmit };

struct Radio {
  RadioSettings settings;
  Requests seen;
  struct Change {
    RequestField field;
    std::int64_t value;
    std::int64_t dueMs;
  };
  std::deque<Change> pending;  // accepted requests, in the order they fall due

  std::minstd_rand random;
  Phase phase = Phase::Quiet;
  std::int64_t phaseEndsMs = 0;
  std::int64_t nextLevelMs = 0;
  int strength = 0;  // the level the current phase hovers around
};

// Fills a fresh block with the layout version and the start radio, its
// requests equal to its state, and returns the radio that goes on from there.
Radio startRadio(ControlBlock& block, std::int32_t version, const RadioSettings& settings,
                 std::int64_t nowMs);

// One look at the block: takes note of new requests, carries out those that
// have fallen due and moves the level and indicators. Returns the requests it
// saw, accepted or refused.
std::vector<RequestEvent> step(Radio& radio, ControlBlock& block, std::int64_t nowMs);

// One log line's text for the event, without a time stamp.
std::string describe(const RequestEvent& event);
