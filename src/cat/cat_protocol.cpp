#include "cat/cat_protocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// What the TS-2000 answers to a command it cannot take or carry out.
constexpr std::string_view kRefused = "?;";

constexpr const char* kIdentity = "ID019;";

// SM0 reads the main receiver's meter in steps 0000 to 0030.
constexpr int kMeterSteps = 30;
// OF's nine digits.
constexpr std::uint32_t kMostOffsetHz = 999999999;

// --- Modes -------------------------------------------------------------------------

// The TS-2000's codes are 1 LSB, 2 USB, 3 CW, 4 FM, 5 AM, 6 FSK, 7 CW-R and
// 9 FSK-R. FM and FSK take their own. AFSK has none: it takes 9, FSK-R, which
// this radio lacks otherwise. Programs that drive a TS-2000 in a data mode
// put it there (Hamlib's backend sends its packet modes as FSK-R), so they
// land on AFSK and read back what they set; on USB, a client asking for SSB
// voice would have been told it got it. Every other code is refused.
char modeDigit(std::int32_t mode) {
  switch (mode) {
    case ModeFm:
      return '4';
    case ModeFsk:
      return '6';
    case ModeAfsk:
      return '9';
    default:
      return '0';  // a mode the driver shows that has no code
  }
}

std::optional<std::int32_t> modeOfDigit(char digit) {
  switch (digit) {
    case '4':
      return ModeFm;
    case '6':
      return ModeFsk;
    case '9':
      return ModeAfsk;
    default:
      return std::nullopt;
  }
}

// --- Numbers -----------------------------------------------------------------------

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Exactly `count` decimal digits, as the command's field holds them.
std::optional<std::uint64_t> digits(std::string_view text, std::size_t count) {
  if (text.size() != count) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// `value` in `width` digits, zeros first; the callers keep it that short.
std::string padded(std::uint64_t value, std::size_t width) {
  std::array<char, 24> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  const auto length = static_cast<std::size_t>(end - text.data());
  return std::string(width > length ? width - length : 0, '0') + std::string(text.data(), length);
}

// --- The radio ---------------------------------------------------------------------

CatView viewOf(const ControlBlock& block) {
  return {block.frequency, block.shift, block.mode, block.power,
          (block.indicators & IndicatorT) != 0};
}

char shiftDigit(std::int32_t shift) {
  return shift > 0 ? '1' : shift < 0 ? '2' : '0';
}

// The 35 characters of parameters between "IF" and ';'.
std::string statusAnswer(const CatView& view) {
  std::string answer = "IF";
  answer += padded(view.frequency, 11);     // P1: Hz
  answer += "     ";                        // P2: not used
  answer += "+0000";                        // P3: RIT/XIT offset; the radio has neither
  answer += '0';                            // P4: RIT off
  answer += '0';                            // P5: XIT off
  answer += "000";                          // P6, P7: memory channel
  answer += view.transmitting ? '1' : '0';  // P8: TX or RX
  answer += modeDigit(view.mode);           // P9
  answer += '0';                            // P10: VFO A
  answer += '0';                            // P11: not scanning
  answer += '0';                            // P12: simplex, no split
  answer += '0';                            // P13: no tone
  answer += "01";                           // P14: the first tone number
  answer += shiftDigit(view.shift);         // P15: repeater shift
  answer += ';';
  return answer;
}

// --- Commands ----------------------------------------------------------------------

// What a command works on: the radio as it finds it and the line's session,
// and what a setting asks of the radio.
class Context : public RadioLook {
 public:
  Context(Rig& rig, CatSession& session, bool noDriver)
      : RadioLook(rig, noDriver), session_(&session) {}

  CatSession& session() { return *session_; }

  // A setting of the radio's taken: what it asks of the radio, if anything.
  bool set = false;
  std::optional<RadioRequest> request;
  // What an IF answer showed.
  std::optional<CatView> shown;

  // Takes a setting that asks `request` of the radio; a set has no answer.
  std::string asks(RadioRequest wanted) {
    set = true;
    request = wanted;
    return "";
  }

 private:
  CatSession* session_;
};

// The answer, empty for a set taken; none: refused with "?;".
using Answer = std::optional<std::string>;
using Handler = Answer (*)(std::string_view parameters, Context&);

Answer identify(std::string_view parameters, Context&) {
  if (!parameters.empty()) return std::nullopt;
  return kIdentity;
}

// With no driver the radio is switched off; it cannot be switched on or off
// from here.
Answer powerStatus(std::string_view parameters, Context& context) {
  if (parameters.empty()) return context.radio() != nullptr ? "PS1;" : "PS0;";
  if (parameters == "1" && context.radio() != nullptr) return "";
  return std::nullopt;
}

Answer autoInformation(std::string_view parameters, Context& context) {
  CatSession& session = context.session();
  if (parameters.empty())
    return "AI" + padded(static_cast<unsigned>(session.autoInformation), 1) + ";";
  if (parameters.size() != 1 || parameters[0] < '0' || parameters[0] > '2') return std::nullopt;
  session.autoInformation = parameters[0] - '0';
  return "";
}

Answer status(std::string_view parameters, Context& context) {
  if (!parameters.empty()) return std::nullopt;
  const ControlBlock* block = context.radio();
  if (block == nullptr) return std::nullopt;
  context.shown = viewOf(*block);
  return statusAnswer(*context.shown);
}

Answer frequencyOf(const char* name, Context& context) {
  const ControlBlock* block = context.radio();
  if (block == nullptr) return std::nullopt;
  return name + padded(block->frequency, 11) + ";";
}

Answer vfoA(std::string_view parameters, Context& context) {
  if (parameters.empty()) return frequencyOf("FA", context);
  const std::optional<std::uint64_t> hz = digits(parameters, 11);
  if (!hz || *hz > UINT32_MAX || context.radio() == nullptr) return std::nullopt;
  return context.asks({RequestField::Frequency, static_cast<std::int64_t>(*hz)});
}

// The radio has one VFO. Clients read B as they open; it reads as A, which
// also transmits, split being off.
Answer vfoB(std::string_view parameters, Context& context) {
  if (parameters.empty()) return frequencyOf("FB", context);
  return std::nullopt;
}

// Receiving and transmitting on VFO A, the one there is.
Answer onlyVfoA(const char* name, std::string_view parameters) {
  if (parameters.empty()) return std::string(name) + "0;";
  if (parameters == "0") return "";
  return std::nullopt;
}

Answer receiveVfo(std::string_view parameters, Context&) {
  return onlyVfoA("FR", parameters);
}

Answer transmitVfo(std::string_view parameters, Context&) {
  return onlyVfoA("FT", parameters);
}

Answer mode(std::string_view parameters, Context& context) {
  if (parameters.size() > 1) return std::nullopt;
  const std::optional<std::int32_t> code =
      parameters.empty() ? std::nullopt : modeOfDigit(parameters[0]);
  if (!parameters.empty() && !code) return std::nullopt;
  const ControlBlock* block = context.radio();
  if (block == nullptr) return std::nullopt;
  if (parameters.empty()) return std::string("MD") + modeDigit(block->mode) + ";";
  return context.asks({RequestField::Mode, *code});
}

// OS0 simplex, OS1 plus, OS2 minus; the size is OF's.
Answer shift(std::string_view parameters, Context& context) {
  if (parameters.size() > 1 ||
      (parameters.size() == 1 && (parameters[0] < '0' || parameters[0] > '2'))) {
    return std::nullopt;
  }
  const ControlBlock* block = context.radio();
  if (block == nullptr) return std::nullopt;
  const std::int32_t now = block->shift;
  if (parameters.empty()) return std::string("OS") + shiftDigit(now) + ";";
  const ShiftDirection direction = parameters[0] == '1'   ? ShiftDirection::Up
                                   : parameters[0] == '2' ? ShiftDirection::Down
                                                          : ShiftDirection::None;
  return context.asks(shiftRequest(context.rig(), now, direction));
}

// While the radio is simplex, only keeps the offset for the next OS1 or OS2,
// as a radio keeps offset and direction apart.
Answer offset(std::string_view parameters, Context& context) {
  const std::optional<std::uint64_t> hz = parameters.empty() ? std::nullopt : digits(parameters, 9);
  if (!parameters.empty() && !hz) return std::nullopt;
  const ControlBlock* block = context.radio();
  if (block == nullptr) return std::nullopt;
  const std::int32_t now = block->shift;
  if (parameters.empty()) {
    // A shift too large for the field shows as the largest it holds.
    return "OF" + padded(std::min(repeaterOffset(context.rig(), now), kMostOffsetHz), 9) + ";";
  }
  const std::optional<RadioRequest> request =
      offsetRequest(context.rig(), now, static_cast<std::uint32_t>(*hz));
  if (!request) {
    context.set = true;
    return "";
  }
  return context.asks(*request);
}

// Watts, the power steps' nearest. A set beyond the radio's most is taken as
// its most, as a TS-2000 takes it: Hamlib's backend finds the range by
// asking for PC000; and PC255; and reading back what it got, and fails
// every power set if either is refused.
Answer power(std::string_view parameters, Context& context) {
  const std::optional<std::uint64_t> watts =
      parameters.empty() ? std::nullopt : digits(parameters, 3);
  if (!parameters.empty() && !watts) return std::nullopt;
  const ControlBlock* block = context.radio();
  if (block == nullptr) return std::nullopt;
  if (parameters.empty()) {
    return "PC" + padded(static_cast<std::uint64_t>(powerWatts(block->power)), 3) + ";";
  }
  return context.asks({RequestField::Power, powerForWatts(static_cast<double>(*watts))});
}

// The main receiver's; the radio has no sub-receiver.
Answer meter(std::string_view parameters, Context& context) {
  if (parameters != "0") return std::nullopt;
  const ControlBlock* block = context.radio();
  if (block == nullptr) return std::nullopt;
  return "SM0" + padded(static_cast<std::uint64_t>(meterReading(block->level, kMeterSteps)), 4) +
         ";";
}

// Busy while the squelch is open or a carrier is there; the second digit is
// the sub-receiver's, which the radio lacks.
Answer busy(std::string_view parameters, Context& context) {
  if (!parameters.empty()) return std::nullopt;
  const ControlBlock* block = context.radio();
  if (block == nullptr) return std::nullopt;
  const bool busy = (block->indicators & (IndicatorS | IndicatorC)) != 0;
  return std::string("BY") + (busy ? '1' : '0') + "0;";
}

// Receiving is all it can be asked: the block has no field that keys or
// unkeys the transmitter, so RX is taken while the radio receives and
// refused while it transmits.
Answer receive(std::string_view parameters, Context& context) {
  if (!parameters.empty()) return std::nullopt;
  const ControlBlock* block = context.radio();
  if (block == nullptr || (block->indicators & IndicatorT) != 0) return std::nullopt;
  return "";
}

Answer satellite(std::string_view parameters, Context&) {
  // Mode off, its settings at zero, no memory name.
  if (parameters.empty()) return "SA0000000        ;";
  if (parameters == "0000000") return "";
  return std::nullopt;
}

struct Command {
  std::string_view name;
  Handler handler;
};

// TX and every other command the TS-2000 knows are refused: the radio
// cannot do them.
constexpr Command kCommands[] = {
    {"AI", autoInformation},
    {"BY", busy},
    {"FA", vfoA},
    {"FB", vfoB},
    {"FR", receiveVfo},
    {"FT", transmitVfo},
    {"ID", identify},
    {"IF", status},
    {"MD", mode},
    {"OF", offset},
    {"OS", shift},
    {"PC", power},
    {"PS", powerStatus},
    {"RX", receive},
    {"SA", satellite},
    {"SM", meter},
};

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

const Command* find(std::string_view command) {
  if (command.size() < 2) return nullptr;
  const char name[] = {upper(command[0]), upper(command[1])};
  for (const Command& known : kCommands) {
    if (known.name == std::string_view(name, 2)) return &known;
  }
  return nullptr;
}

// --- Commands on the line ----------------------------------------------------------

// Bytes 00 to 1F are no part of any command; the radio ignores them.
bool isControl(char c) {
  return static_cast<unsigned char>(c) < 0x20;
}

void traceCommand(const CatTrace* trace, std::string_view command, std::string_view answer) {
  if (trace != nullptr) (*trace)(command, answer);
}

// Whether `request` would only be refused again: the driver that refused it
// a moment ago still has the block, and its request stands untouched.
bool stillRefused(const CatSession& session, const Rig& rig, const ControlBlock& block,
                  const RadioRequest& request, std::int64_t nowMs) {
  const std::optional<CatRefusal>& refused = session.refused;
  return refused && refused->request == request && nowMs < refused->untilMs &&
         refused->attachment == attachmentsOf(rig) && requestHolds(block, request) &&
         !radioShows(block, request);
}

void answerCommand(std::string_view command, CatSession& session, Rig& rig, std::int64_t nowMs,
                   std::string& answers, const CatTrace* trace) {
  const std::string text = std::string(command) + ";";
  const Command* known = find(command);
  if (known == nullptr) {
    answers += kRefused;
    return traceCommand(trace, text, kRefused);
  }
  const std::string_view parameters = command.substr(2);

  struct Outcome {
    Answer answer;
    bool waits = false;
  };
  // What the command makes of the radio as it finds it, or as if no driver
  // were there once the block turns out lost under it.
  const auto run = [&](Context& context) -> Outcome {
    Answer answer = known->handler(parameters, context);
    if (!answer || !context.request) return {std::move(answer)};
    ControlBlock& block = *context.found();
    const RadioRequest& request = *context.request;
    if (stillRefused(session, context.rig(), block, request, nowMs)) return {};
    return {std::move(answer), !startSet(block, request)};
  };
  Context context(rig, session, false);
  Outcome outcome = run(context);
  if (lostUnder(context.found())) {
    context = Context(rig, session, true);
    outcome = run(context);
  }

  if (!outcome.answer) {
    answers += kRefused;
    return traceCommand(trace, text, kRefused);
  }
  if (context.set) session.refused.reset();
  if (outcome.waits) {
    session.pending = CatSet{*context.request, nowMs + rig.setTimeoutMs, text};
    return;
  }
  if (context.shown) session.reported = context.shown;
  answers += *outcome.answer;
  traceCommand(trace, text, *outcome.answer);
}

// Answers the set that waits, once it is settled. False while it still
// waits. A set carried out has no answer; one the radio refused, or that the
// driver went away under, is answered "?;" as the TS-2000 answers a command
// it could not carry out: clients take that as the set's failure.
bool settle(CatSession& session, Rig& rig, std::int64_t nowMs, std::string& answers,
            const CatTrace* trace) {
  const CatSet& pending = *session.pending;
  std::string_view answer;
  switch (settleSet(rig.source(), pending.request, pending.deadlineMs, nowMs)) {
    case SetOutcome::Waiting:
      return false;
    case SetOutcome::Done:
      break;
    case SetOutcome::Rejected:
      session.refused = CatRefusal{pending.request, nowMs + rig.setTimeoutMs, attachmentsOf(rig)};
      answer = kRefused;
      break;
    case SetOutcome::NoDriver:
      answer = kRefused;
      break;
  }
  answers += answer;
  traceCommand(trace, pending.command, answer);
  session.pending.reset();
  return true;
}

}  // namespace

void serveCat(CatSession& session, Rig& rig, std::int64_t nowMs, std::string& answers,
              const CatTrace* trace) {
  std::erase_if(session.input, isControl);
  if (session.pending && !settle(session, rig, nowMs, answers, trace)) return;
  const std::string& input = session.input;
  std::size_t at = 0;
  while (!session.pending) {
    const std::size_t end = input.find(';', at);
    if (end == std::string::npos) {
      // The start of a command: kept until its end comes, unless too long.
      if (!session.discarding && input.size() - at > kMaxCatCommandBytes) {
        session.discarding = true;
        session.discarded = input.substr(at, kMaxCatCommandBytes);
      }
      if (session.discarding) at = input.size();
      break;
    }
    const std::string_view command(input.data() + at, end - at);
    at = end + 1;
    if (session.discarding || command.size() > kMaxCatCommandBytes) {
      const std::string text = session.discarding
                                   ? session.discarded
                                   : std::string(command.substr(0, kMaxCatCommandBytes));
      session.discarding = false;
      session.discarded.clear();
      answers += kRefused;
      traceCommand(trace, text, kRefused);
      continue;
    }
    answerCommand(command, session, rig, nowMs, answers, trace);
  }
  session.input.erase(0, at);
}

void feedCat(CatSession& session, std::string_view bytes, Rig& rig, std::int64_t nowMs,
             std::string& answers, const CatTrace* trace) {
  session.input.append(bytes);
  serveCat(session, rig, nowMs, answers, trace);
}

std::optional<std::int64_t> catSetDeadline(const CatSession& session) {
  if (!session.pending) return std::nullopt;
  return session.pending->deadlineMs;
}

void reportChanges(CatSession& session, Rig& rig, std::string& answers) {
  if (session.autoInformation == 0) return;
  const ControlBlock* block = rig.source();
  if (block == nullptr) return;
  const CatView view = viewOf(*block);
  // Read after the state it vouches for.
  if (lostUnder(block) || session.reported == view) return;
  answers += statusAnswer(view);
  session.reported = view;
}
