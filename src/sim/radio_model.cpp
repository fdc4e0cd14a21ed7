/*
 * Simulates the radio behind the control block. startRadio() fills a fresh block and returns the
 * Radio that carries all state between calls, so one Radio goes with one block. Each step()
 * compares the request fields with those seen last time, queues every acceptable change with a due
 * time, and writes changes that have fallen due into the current state through showCarriedOut.
 * When animation is on, step() also moves the level and indicators through a random cycle of
 * phases. describe() turns the events that step() returns into log text.
 */
#include "sim/radio_model.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "shared/key_commands.h"

namespace {

const char* fieldName(RequestField field) {
  switch (field) {
    case RequestField::Frequency:
      return "setFrequency";
    case RequestField::Shift:
      return "setShift";
    case RequestField::Mode:
      return "setMode";
    case RequestField::Power:
      return "setPower";
  }
  // Reached only for a value outside the enum, so callers still get a string.
  return "";
}

const char* modeName(std::int64_t code) {
  switch (code) {
    case ModeFsk:
      return "FSK";
    case ModeAfsk:
      return "AFSK";
    case ModeFm:
      return "FM";
  }
  // nullptr marks a code with no name; refusal() and codesText() rely on it to tell valid codes
  // apart and to end their listing.
  return nullptr;
}

const char* powerName(std::int64_t code) {
  switch (code) {
    case PowerLow:
      return "LOW";
    case PowerMed:
      return "MED";
    case PowerHigh:
      return "HIGH";
  }
  return nullptr;
}

std::string megahertz(std::int64_t hz, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<double>(hz) * 1e-6);
  return text;
}

// Whole tenths of a MHz print with one decimal and other values with six, always signed: 600000
// gives "+0.6", -7600000 gives "-7.6" and 12500 gives "+0.012500". Zero prints bare.
std::string shiftText(std::int64_t hz) {
  if (hz == 0) return "0";
  return megahertz(hz, hz % 100000 == 0 ? "%+.1f" : "%+.6f");
}

// "1 FSK, 2 AFSK, 3 FM" from the names of the codes.
std::string codesText(const char* (*name)(std::int64_t)) {
  std::string text;
  // Counts up from 1 and stops at the first code without a name, so a code that lies past a gap
  // would never be listed.
  for (std::int64_t code = 1; name(code) != nullptr; ++code) {
    if (!text.empty()) text += ", ";
    text += std::to_string(code) + " " + name(code);
  }
  return text;
}

std::string ladderText() {
  std::string text;
  for (std::int32_t shift : kShiftLadder) text += shiftText(shift) + " ";
  return text + "MHz";
}

std::string bandsText(const std::vector<Band>& bands) {
  std::string text;
  for (const Band& band : bands) {
    if (!text.empty()) text += ", ";
    text += megahertz(band.lowHz, "%.3f") + "-" + megahertz(band.highHz, "%.3f");
  }
  return text + " MHz";
}

// Why the radio cannot carry out `value` in `field`; empty when it can.
std::string refusal(const RadioSettings& settings, RequestField field, std::int64_t value) {
  // A frequency must lie within some band, with both edges included, so an empty band list refuses
  // every frequency. A shift must equal a ladder step exactly. A mode or power must be a code that
  // has a name.
  switch (field) {
    case RequestField::Frequency: {
      const bool inBand = std::any_of(
          settings.bands.begin(), settings.bands.end(),
          [value](const Band& band) { return band.lowHz <= value && value <= band.highHz; });
      return inBand ? "" : "outside the bands " + bandsText(settings.bands);
    }
    case RequestField::Shift:
      return std::find(kShiftLadder.begin(), kShiftLadder.end(), value) != kShiftLadder.end()
                 ? ""
                 : "not one of the shifts " + ladderText();
    case RequestField::Mode:
      return modeName(value) ? "" : "not a mode code (" + codesText(modeName) + ")";
    case RequestField::Power:
      return powerName(value) ? "" : "not a power code (" + codesText(powerName) + ")";
  }
  return "";
}

// Each field once, since the controller may be writing as we read.
Requests readRequests(const ControlBlock& block) {
  return {block.setFrequency, block.setShift, block.setMode, block.setPower};
}

void lookAtRequests(Radio& radio, const ControlBlock& block, std::int64_t nowMs,
                    std::vector<RequestEvent>& events) {
  const Requests now = readRequests(block);
  const auto look = [&](RequestField field, std::int64_t value, std::int64_t seen) {
    // A field counts as a request only when it differs from the previous look. A refused value is
    // stored in seen as well, so it is reported once and then stays silent until the field
    // changes.
    if (value == seen) return;
    RequestEvent event{field, value, false, 0, refusal(radio.settings, field, value)};
    if (event.reason.empty()) {
      event.accepted = true;
      event.latencyMs = radio.settings.latencyMs;
      // The due time is now plus the latency: a request seen at 1000 ms with a 150 ms latency
      // falls due at 1150. With one latency for every request, appending keeps the queue in due
      // order, which step() relies on.
      radio.pending.push_back({field, value, nowMs + radio.settings.latencyMs});
    }
    events.push_back(std::move(event));
  };
  look(RequestField::Frequency, now.frequency, radio.seen.frequency);
  look(RequestField::Shift, now.shift, radio.seen.shift);
  look(RequestField::Mode, now.mode, radio.seen.mode);
  look(RequestField::Power, now.power, radio.seen.power);
  radio.seen = now;
}

// --- The air -------------------------------------------------------------------

inline constexpr int kLevelIntervalMs = 100;
inline constexpr int kFirstQuietMs = 1000;

// Inclusive at both ends, so between(r, -3, 3) yields one of seven values. high must not be below
// low.
int between(std::minstd_rand& random, int low, int high) {
  return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
}

// The level shown while transmitting, chosen by the power the block shows; an unknown power code
// gives 0.
int transmitStrength(std::int32_t power) {
  switch (power) {
    case PowerLow:
      return 90;
    case PowerMed:
      return 170;
    case PowerHigh:
      return 240;
  }
  return 0;
}

std::uint8_t phaseIndicators(Phase phase) {
  switch (phase) {
    case Phase::Quiet:
      return 0;
    case Phase::Carrier:
      return IndicatorC;  // a carrier too weak to open the squelch
    case Phase::Signal:
      return IndicatorR | IndicatorS | IndicatorC;
    case Phase::Transmit:
      return IndicatorT;
  }
  return 0;
}

// Quiet spells between stations; now and then a carrier alone, a station, or
// a transmission of our own.
void enterNextPhase(Radio& radio, std::int64_t nowMs) {
  std::minstd_rand& random = radio.random;
  // From Quiet, a roll of 0-14 transmits, 15-44 gives a lone carrier and 45-99 a station: 15, 30
  // and 55 percent. A carrier turns into a station half the time and otherwise falls quiet. A
  // station or a transmission always falls quiet.
  const int roll = between(random, 0, 99);
  switch (radio.phase) {
    case Phase::Quiet:
      radio.phase = roll < 15 ? Phase::Transmit : roll < 45 ? Phase::Carrier : Phase::Signal;
      break;
    case Phase::Carrier:
      radio.phase = roll < 50 ? Phase::Signal : Phase::Quiet;
      break;
    case Phase::Signal:
    case Phase::Transmit:
      radio.phase = Phase::Quiet;
      break;
  }
  int lastsMs = 0;
  switch (radio.phase) {
    case Phase::Quiet:
      // The quiet noise floor. Transmit leaves strength alone, because animate() uses
      // transmitStrength for that phase instead.
      radio.strength = 4;
      lastsMs = between(random, 1500, 5000);
      break;
    case Phase::Carrier:
      radio.strength = between(random, 15, 45);
      lastsMs = between(random, 500, 2000);
      break;
    case Phase::Signal:
      radio.strength = between(random, 70, 230);
      lastsMs = between(random, 1000, 4000);
      break;
    case Phase::Transmit:
      lastsMs = between(random, 1000, 3000);
      break;
  }
  radio.phaseEndsMs = nowMs + lastsMs;
  // Forces a new level on this same animate() call, so the new phase shows at once.
  radio.nextLevelMs = nowMs;
}

void animate(Radio& radio, ControlBlock& block, std::int64_t nowMs) {
  // Indicators are written only when the phase changes, so they hold steady for the whole phase.
  if (nowMs >= radio.phaseEndsMs) {
    enterNextPhase(radio, nowMs);
    block.indicators = phaseIndicators(radio.phase);
  }
  // The level is updated at most once every kLevelIntervalMs.
  if (nowMs < radio.nextLevelMs) return;
  radio.nextLevelMs = nowMs + kLevelIntervalMs;
  int level = 0;
  if (radio.phase == Phase::Transmit) {
    level = transmitStrength(block.power) + between(radio.random, -3, 3);
  } else {
    // The level wanders ±4 around strength when quiet and ±12 otherwise. In the first quiet spell
    // strength is still 0, so -4..4 is clamped to 0..4.
    const int fading = radio.phase == Phase::Quiet ? 4 : 12;
    level = radio.strength + between(radio.random, -fading, fading);
  }
  block.level = static_cast<std::uint8_t>(std::clamp(level, 0, 255));
}

}  // namespace

Radio startRadio(ControlBlock& block, std::int32_t version, const RadioSettings& settings,
                 std::int64_t nowMs) {
  // The requests start equal to the state, so the first step() sees nothing new.
  block.version = version;
  block.frequency = kStartFrequencyHz;
  block.shift = kStartShiftHz;
  block.mode = kStartMode;
  block.power = kStartPower;
  block.setFrequency = kStartFrequencyHz;
  block.setShift = kStartShiftHz;
  block.setMode = kStartMode;
  block.setPower = kStartPower;
  block.level = 0;
  block.indicators = 0;

  Radio radio;
  radio.settings = settings;
  // seen is read back from the block just written, so nothing is reported until a controller
  // writes a different value.
  radio.seen = readRequests(block);
  radio.random.seed(settings.seed);
  // The first phase is quiet at strength 0 and lasts kFirstQuietMs; the random cycle starts after
  // it.
  radio.phaseEndsMs = nowMs + kFirstQuietMs;
  radio.nextLevelMs = nowMs;
  return radio;
}

std::vector<RequestEvent> step(Radio& radio, ControlBlock& block, std::int64_t nowMs) {
  std::vector<RequestEvent> events;
  // Requests are taken before the due changes are applied, so with a latency of 0 a request is
  // carried out within the same step.
  lookAtRequests(radio, block, nowMs, events);
  while (!radio.pending.empty() && radio.pending.front().dueMs <= nowMs) {
    showCarriedOut(block, {radio.pending.front().field, radio.pending.front().value});
    radio.pending.pop_front();
  }
  // Without animation, level and indicators keep the zeros that startRadio wrote.
  if (radio.settings.animated) animate(radio, block, nowMs);
  return events;
}

std::string describe(const RequestEvent& event) {
  // An accepted frequency reads "setFrequency = 438125000 (438.125 MHz): accepted, carried out in
  // 150 ms"; a refused mode 9 reads "setMode = 9: refused, not a mode code (...)".
  std::string text = std::string(fieldName(event.field)) + " = " + std::to_string(event.value);
  const char* name = nullptr;
  switch (event.field) {
    case RequestField::Frequency:
      text += " (" + megahertz(event.value, "%.3f") + " MHz)";
      break;
    case RequestField::Shift:
      text += " (" + shiftText(event.value) + " MHz)";
      break;
    case RequestField::Mode:
      name = modeName(event.value);
      break;
    case RequestField::Power:
      name = powerName(event.value);
      break;
  }
  // Codes with no name add nothing here; their number alone is shown.
  if (name != nullptr) text += std::string(" (") + name + ")";
  if (event.accepted) {
    return text + ": accepted, carried out in " + std::to_string(event.latencyMs) + " ms";
  }
  return text + ": refused, " + event.reason;
}
