#include "rigd/protocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace {

// Hamlib's answer codes. Clients take all of these as soft failures.
constexpr int kOk = 0;
constexpr int kInvalidParameter = -1;
constexpr int kNotAvailable = -11;
constexpr int kPoweredOff = -20;
// A set that the radio did not carry out in time: "Command rejected by the
// rig". Most often the driver refused it (outside the bands, off the shift
// ladder); a driver too slow for the deadline looks the same from here. Not a
// time-out (-5), which Hamlib reads as a line that went quiet.
constexpr int kRejected = -9;

// The one passband this FM radio has, in Hz.
constexpr const char* kPassband = "12500";

constexpr const char* kInfo = "TQ615 VHF/UHF FM radio, through tq615rigd " TQ615_VERSION;

// What rigctl -m 2 learns of the radio when it connects, protocol 1: the
// receive ranges, then the transmit ranges, each band with FM 0x20 | PKTFM
// 0x1000 | RTTY 0x10 (and for transmitting its powers in mW), each list
// ended by zeros; then the lines that follow.
constexpr const char* kDumpStateHead =
    "1\n"
    "2\n"
    "0\n";
// Tuning steps, filters, no RIT, XIT, IF shift, preamp or attenuator; the
// level masks STRENGTH 0x40000000 | RAWSTR 0x4000000 | RFPOWER 0x1000 to read
// and RFPOWER to set; then what the client may call and how long it waits for
// an answer, which must end in "done".
constexpr const char* kDumpStateMiddle =
    "0x1030 25000\n"
    "0x1030 1000000\n"
    "0 0\n"
    "0x1030 12500\n"
    "0 0\n"
    "0\n"
    "0\n"
    "0\n"
    "0\n"
    "\n"
    "\n"
    "0x0\n"
    "0x0\n"
    "0x44001000\n"
    "0x1000\n"
    "0x0\n"
    "0x0\n"
    "vfo_ops=0x0\n"
    "ptt_type=0x0\n"
    "targetable_vfo=0x0\n"
    "has_set_vfo=0\n"
    "has_get_vfo=1\n"
    "has_set_freq=1\n"
    "has_get_freq=1\n"
    "has_set_conf=0\n"
    "has_get_conf=0\n"
    "has_power2mW=0\n"
    "has_mW2power=0\n"
    "timeout=";
constexpr const char* kDumpStateEnd =
    "\n"
    "rig_model=2\n"
    "rigctld_version=tq615rigd " TQ615_VERSION
    "\n"
    "done\n";

// --- Numbers ---------------------------------------------------------------------

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A plain decimal number, "145500000", "145500000.000000" or ".5", with an
// optional '+': no sign of minus, exponent, hex, infinity or NaN.
bool isPlainDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  bool digits = false;
  bool point = false;
  for (char c : text) {
    if (isDigit(c)) {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// The number rounded half up to a whole, if it is a plain decimal no larger
// than `limit` once rounded.
std::optional<std::uint64_t> wholeNumber(std::string_view text, std::uint64_t limit) {
  if (!isPlainDecimal(text)) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  std::uint64_t whole = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '.'; ++i) {
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (whole > limit) return std::nullopt;
  }
  if (i + 1 < text.size() && text[i + 1] >= '5') ++whole;
  if (whole > limit) return std::nullopt;
  return whole;
}

std::optional<double> fraction(std::string_view text) {
  if (!isPlainDecimal(text)) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename Integer>
std::string decimal(Integer value) {
  std::array<char, 24> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return std::string(text.data(), end);
}

// --- Answers ---------------------------------------------------------------------

struct Value {
  const char* label = nullptr;  // none for levels, whose values stand alone
  std::string text;
};

struct Answer {
  int code = kOk;
  std::array<Value, 2> values;
  std::size_t count = 0;

  void add(const char* label, std::string text) { values[count++] = {label, std::move(text)}; }
};

using Arguments = std::array<std::string_view, 3>;

// What a command works on: the radio as it finds it, and what a set asks of it,
// written once the command has succeeded.
class Context : public RadioLook {
 public:
  using RadioLook::RadioLook;

  std::optional<RadioRequest> request;
};

using Handler = int (*)(const Arguments&, Context&, Answer&);

// How a command's answer is laid out beyond the common rule.
enum class Form {
  Common,
  ReportAlways,  // the values, then "RPRT 0" even in the default protocol
  ChkVfo,        // "0", or "ChkVFO: 0" with no header and no RPRT line
  DumpState,     // the lines of \dump_state
  Quit,          // "RPRT 0", then the client is let go
};

struct Command {
  char shortName;  // 0: reached by its long name alone
  std::string_view longName;
  std::size_t argumentCount;
  Handler handler;
  Form form = Form::Common;
  bool textArgument = false;  // its one argument is the rest of the line
};

// --- Commands ----------------------------------------------------------------------

const char* modeName(std::int32_t code) {
  switch (code) {
    case ModeFm:
      return "FM";
    case ModeAfsk:
      return "PKTFM";
    case ModeFsk:
      return "RTTY";
    default:
      return "None";
  }
}

std::optional<std::int32_t> modeCode(std::string_view name) {
  if (name == "FM") return ModeFm;
  if (name == "PKTFM" || name == "FM-D") return ModeAfsk;
  if (name == "RTTY") return ModeFsk;
  return std::nullopt;
}

int getFrequency(const Arguments&, Context& context, Answer& answer) {
  ControlBlock* block = context.radio();
  if (block == nullptr) return kPoweredOff;
  answer.add("Frequency", decimal(std::uint32_t{block->frequency}));
  return kOk;
}

int setFrequency(const Arguments& arguments, Context& context, Answer&) {
  const std::optional<std::uint64_t> hz = wholeNumber(arguments[0], UINT32_MAX);
  if (!hz) return kInvalidParameter;
  if (context.radio() == nullptr) return kPoweredOff;
  context.request = RadioRequest{RequestField::Frequency, static_cast<std::int64_t>(*hz)};
  return kOk;
}

int getMode(const Arguments&, Context& context, Answer& answer) {
  ControlBlock* block = context.radio();
  if (block == nullptr) return kPoweredOff;
  answer.add("Mode", modeName(block->mode));
  answer.add("Passband", kPassband);
  return kOk;
}

// The passband is read and ignored: the radio has one.
int setMode(const Arguments& arguments, Context& context, Answer&) {
  const std::optional<std::int32_t> code = modeCode(arguments[0]);
  if (!code) return kInvalidParameter;
  if (context.radio() == nullptr) return kPoweredOff;
  context.request = RadioRequest{RequestField::Mode, *code};
  return kOk;
}

int getVfo(const Arguments&, Context&, Answer& answer) {
  answer.add("VFO", "VFOA");
  return kOk;
}

// The radio has one VFO, which clients also call the current one.
int setVfo(const Arguments& arguments, Context&, Answer&) {
  return arguments[0] == "VFOA" || arguments[0] == "currVFO" ? kOk : kNotAvailable;
}

int indicator(Context& context, Answer& answer, const char* label, IndicatorBit bit) {
  ControlBlock* block = context.radio();
  if (block == nullptr) return kPoweredOff;
  answer.add(label, (block->indicators & bit) != 0 ? "1" : "0");
  return kOk;
}

int getPtt(const Arguments&, Context& context, Answer& answer) {
  return indicator(context, answer, "PTT", IndicatorT);
}

int getDcd(const Arguments&, Context& context, Answer& answer) {
  return indicator(context, answer, "DCD", IndicatorS);
}

// What the block has no field for: keying the transmitter, and every command
// of rigctld's that this radio lacks.
int notAvailable(const Arguments&, Context&, Answer&) {
  return kNotAvailable;
}

int getShift(const Arguments&, Context& context, Answer& answer) {
  ControlBlock* block = context.radio();
  if (block == nullptr) return kPoweredOff;
  const std::int32_t shift = block->shift;
  answer.add("Rptr Shift", shift > 0 ? "+" : shift < 0 ? "-" : "None");
  return kOk;
}

int setShift(const Arguments& arguments, Context& context, Answer&) {
  const std::string_view name = arguments[0];
  if (name != "+" && name != "-" && name != "None") return kInvalidParameter;
  ControlBlock* block = context.radio();
  if (block == nullptr) return kPoweredOff;
  const ShiftDirection direction = name == "None" ? ShiftDirection::None
                                   : name == "+"  ? ShiftDirection::Up
                                                  : ShiftDirection::Down;
  context.request = shiftRequest(context.rig(), block->shift, direction);
  return kOk;
}

int getOffset(const Arguments&, Context& context, Answer& answer) {
  ControlBlock* block = context.radio();
  if (block == nullptr) return kPoweredOff;
  answer.add("Rptr Offset", decimal(repeaterOffset(context.rig(), block->shift)));
  return kOk;
}

// While the radio is simplex, only keeps the offset for the next R + or R -,
// as a radio keeps offset and direction apart.
int setOffset(const Arguments& arguments, Context& context, Answer&) {
  const std::optional<std::uint64_t> hz = wholeNumber(arguments[0], INT32_MAX);
  if (!hz) return kInvalidParameter;
  ControlBlock* block = context.radio();
  if (block == nullptr) return kPoweredOff;
  context.request = offsetRequest(context.rig(), block->shift, static_cast<std::uint32_t>(*hz));
  return kOk;
}

int getLevel(const Arguments& arguments, Context& context, Answer& answer) {
  const std::string_view level = arguments[0];
  if (level != "STRENGTH" && level != "RAWSTR" && level != "RFPOWER") return kNotAvailable;
  ControlBlock* block = context.radio();
  if (block == nullptr) return kPoweredOff;
  if (level == "RFPOWER") {
    // A share of the highest step.
    char text[16];
    std::snprintf(text, sizeof text, "%f",
                  powerWatts(block->power) / static_cast<double>(kPowerWatts.back()));
    answer.add(nullptr, text);
  } else {
    const std::uint8_t raw = block->level;
    answer.add(nullptr, decimal(level == "RAWSTR" ? int{raw} : strengthDb(raw)));
  }
  return kOk;
}

int setLevel(const Arguments& arguments, Context& context, Answer&) {
  if (arguments[0] != "RFPOWER") return kNotAvailable;
  const std::optional<double> share = fraction(arguments[1]);
  if (!share || *share > 1) return kInvalidParameter;
  if (context.radio() == nullptr) return kPoweredOff;
  context.request = RadioRequest{RequestField::Power, powerForWatts(*share * kPowerWatts.back())};
  return kOk;
}

int getSplit(const Arguments&, Context&, Answer& answer) {
  answer.add("Split", "0");
  answer.add("TX VFO", "VFOA");
  return kOk;
}

int setSplit(const Arguments& arguments, Context&, Answer&) {
  if (arguments[0] == "0") return kOk;
  return arguments[0] == "1" ? kNotAvailable : kInvalidParameter;
}

int getPowerStatus(const Arguments&, Context& context, Answer& answer) {
  answer.add("Power Status", context.radio() != nullptr ? "1" : "0");
  return kOk;
}

int getLockMode(const Arguments&, Context&, Answer& answer) {
  answer.add("Locked", "0");
  return kOk;
}

int getInfo(const Arguments&, Context&, Answer& answer) {
  answer.add("Info", kInfo);
  return kOk;
}

int nothing(const Arguments&, Context&, Answer&) {
  return kOk;
}

constexpr char byte(unsigned value) {
  return static_cast<char>(value);
}

// Every command that rigctld knows, so that each is answered in its own words
// even where this radio lacks it. Gpredict asks for the squelch with the byte
// 0x8B alone.
constexpr Command kCommands[] = {
    {'f', "get_freq", 0, getFrequency},
    {'F', "set_freq", 1, setFrequency},
    {'m', "get_mode", 0, getMode},
    {'M', "set_mode", 2, setMode},
    {'v', "get_vfo", 0, getVfo},
    {'V', "set_vfo", 1, setVfo},
    {'t', "get_ptt", 0, getPtt},
    {'T', "set_ptt", 1, notAvailable},
    {byte(0x8B), "get_dcd", 0, getDcd},
    {'r', "get_rptr_shift", 0, getShift},
    {'R', "set_rptr_shift", 1, setShift},
    {'o', "get_rptr_offs", 0, getOffset},
    {'O', "set_rptr_offs", 1, setOffset},
    {'l', "get_level", 1, getLevel},
    {'L', "set_level", 2, setLevel},
    {'s', "get_split_vfo", 0, getSplit},
    {'S', "set_split_vfo", 2, setSplit},
    {'_', "get_info", 0, getInfo},
    {'q', "quit", 0, nothing, Form::Quit},
    {'Q', "quit", 0, nothing, Form::Quit},
    {byte(0x88), "get_powerstat", 0, getPowerStatus},
    {0, "get_lock_mode", 0, getLockMode, Form::ReportAlways},
    {0, "chk_vfo", 0, nothing, Form::ChkVfo},
    {0, "dump_state", 0, nothing, Form::DumpState},
    {'J', "set_rit", 1, notAvailable},
    {'j', "get_rit", 0, notAvailable},
    {'Z', "set_xit", 1, notAvailable},
    {'z', "get_xit", 0, notAvailable},
    {'I', "set_split_freq", 1, notAvailable},
    {'i', "get_split_freq", 0, notAvailable},
    {'X', "set_split_mode", 2, notAvailable},
    {'x', "get_split_mode", 0, notAvailable},
    {'Y', "set_ant", 1, notAvailable},
    {'y', "get_ant", 0, notAvailable},
    {'b', "send_morse", 1, notAvailable, Form::Common, true},
    {'C', "set_ctcss_tone", 1, notAvailable},
    {'c', "get_ctcss_tone", 0, notAvailable},
    {'D', "set_dcs_code", 1, notAvailable},
    {'d', "get_dcs_code", 0, notAvailable},
    {byte(0x90), "set_ctcss_sql", 1, notAvailable},
    {byte(0x91), "get_ctcss_sql", 0, notAvailable},
    {byte(0x92), "set_dcs_sql", 1, notAvailable},
    {byte(0x93), "get_dcs_sql", 0, notAvailable},
    {'N', "set_ts", 1, notAvailable},
    {'n', "get_ts", 0, notAvailable},
    {'U', "set_func", 2, notAvailable},
    {'u', "get_func", 1, notAvailable},
    {'P', "set_parm", 2, notAvailable},
    {'p', "get_parm", 1, notAvailable},
    {'B', "set_bank", 1, notAvailable},
    {'E', "set_mem", 1, notAvailable},
    {'e', "get_mem", 0, notAvailable},
    {'G', "vfo_op", 1, notAvailable},
    {'g', "scan", 2, notAvailable},
    {'H', "set_channel", 1, notAvailable},
    {'h', "get_channel", 1, notAvailable},
    {'A', "set_trn", 1, notAvailable},
    {'a', "get_trn", 0, notAvailable},
    {'*', "reset", 1, notAvailable},
    {byte(0x87), "set_powerstat", 1, notAvailable},
    {byte(0x89), "send_dtmf", 1, notAvailable},
    {byte(0x8A), "recv_dtmf", 0, notAvailable},
    {byte(0xF5), "get_rig_info", 0, notAvailable},
    {byte(0xF3), "get_vfo_info", 1, notAvailable},
    {'1', "dump_caps", 0, notAvailable},
    {'2', "power2mW", 3, notAvailable},
    {'4', "mW2power", 3, notAvailable},
    {0, "set_clock", 1, notAvailable},
    {0, "get_clock", 0, notAvailable},
    {0, "set_vfo_opt", 1, notAvailable},
    {0, "set_lock_mode", 1, notAvailable},
};

const Command* findShort(char name) {
  // A NUL byte is no name, though commands without a short name hold one.
  if (name == 0) return nullptr;
  for (const Command& command : kCommands) {
    if (command.shortName == name) return &command;
  }
  return nullptr;
}

const Command* findLong(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.longName == name) return &command;
  }
  return nullptr;
}

// --- Answers' layout ---------------------------------------------------------------

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool isLineEnd(char c) {
  return c == '\n' || c == '\r';
}

void appendReport(std::string& answers, int code) {
  answers += "RPRT ";
  answers += decimal(code);
  answers += '\n';
}

void appendRanges(std::string& answers, bool transmit) {
  char line[96];
  for (const Band& band : kRadioBands) {
    const int low = transmit ? kPowerWatts.front() * 1000 : -1;
    const int high = transmit ? kPowerWatts.back() * 1000 : -1;
    std::snprintf(line, sizeof line, "%u.000000 %u.000000 0x1030 %d %d 0x1 0x0\n", band.lowHz,
                  band.highHz, low, high);
    answers += line;
  }
  answers += "0 0 0 0 0 0 0\n";
}

void appendDumpState(const Rig& rig, std::string& answers) {
  answers += kDumpStateHead;
  appendRanges(answers, false);
  appendRanges(answers, true);
  answers += kDumpStateMiddle;
  answers += decimal(rig.setTimeoutMs + kAnswerMarginMs);
  answers += kDumpStateEnd;
}

// The extended protocol's header: the command's long name and the arguments
// given, then `separator`.
void appendHeader(const Command& command, const Arguments& arguments, std::size_t given,
                  char separator, std::string& answers) {
  answers += command.longName;
  answers += ':';
  for (std::size_t i = 0; i < given; ++i) {
    answers += ' ';
    answers += arguments[i];
  }
  answers += separator;
}

// The default protocol: a get's values one a line, a set's or a failure's
// RPRT. The extended one (a separator given): the header, each value with
// its label, then RPRT, all parted by the separator.
void appendAnswer(const Command& command, const Arguments& arguments, std::size_t given,
                  const Answer& answer, char separator, const Rig& rig, std::string& answers) {
  if (command.form == Form::ChkVfo) {
    answers += separator != 0 ? "ChkVFO: 0\n" : "0\n";
    return;
  }
  if (separator == 0) {
    if (command.form == Form::DumpState) return appendDumpState(rig, answers);
    if (answer.code != kOk || answer.count == 0) return appendReport(answers, answer.code);
    for (std::size_t i = 0; i < answer.count; ++i) {
      answers += answer.values[i].text;
      answers += '\n';
    }
    if (command.form == Form::ReportAlways) appendReport(answers, kOk);
    return;
  }
  if (command.form == Form::Quit) return appendReport(answers, kOk);
  appendHeader(command, arguments, given, separator, answers);
  if (command.form == Form::DumpState) appendDumpState(rig, answers);
  for (std::size_t i = 0; i < answer.count; ++i) {
    if (answer.values[i].label != nullptr) {
      answers += answer.values[i].label;
      answers += ": ";
    }
    answers += answer.values[i].text;
    answers += separator;
  }
  appendReport(answers, answer.code);
}

// --- Commands in a line ------------------------------------------------------------

// How much of a line one command took, and whether the client is to go.
struct Step {
  std::size_t used;
  bool quit = false;
};

void traceCommand(const CommandTrace* trace, std::string_view command, const std::string& answers,
                  std::size_t before) {
  if (trace != nullptr) (*trace)(command, std::string_view(answers).substr(before));
}

// Answers the first command of `line`, or leaves it waiting in
// `session.pending` when it is a set that the radio does not show yet.
Step answerCommand(std::string_view line, Session& session, Rig& rig, std::int64_t nowMs,
                   std::string& answers, const CommandTrace* trace) {
  std::size_t at = 0;
  // A NUL before a command is passed over, as rigctld does.
  const auto skipBlanks = [&] {
    while (at < line.size() && (isBlank(line[at]) || line[at] == '\0')) ++at;
  };
  const auto word = [&] {
    const std::size_t start = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    return line.substr(start, at - start);
  };

  skipBlanks();
  if (at == line.size()) return {line.size()};
  const std::size_t start = at;
  char separator = 0;
  if (const char c = line[at]; c == '+' || c == ';' || c == '|' || c == ',') {
    separator = c == '+' ? '\n' : c;
    if (++at == line.size()) return {line.size()};
  }
  const Command* command = nullptr;
  if (line[at] == '\\') {
    ++at;
    command = findLong(word());
  } else {
    command = findShort(line[at++]);
  }
  const std::size_t before = answers.size();
  // What follows an unknown command cannot be told from its arguments.
  if (command == nullptr) {
    appendReport(answers, kNotAvailable);
    traceCommand(trace, line.substr(start), answers, before);
    return {line.size()};
  }

  Arguments arguments;
  std::size_t given = 0;
  for (; given < command->argumentCount; ++given) {
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at == line.size()) break;
    if (command->textArgument) {
      arguments[given] = line.substr(at);
      at = line.size();
    } else {
      arguments[given] = word();
    }
  }
  const std::string_view text = line.substr(start, at - start);

  // What the command makes of the radio as it finds it, or as if no driver
  // were there once the block turns out lost under it.
  const auto run = [&](Context& context, Answer& answer) {
    answer.code = given == command->argumentCount ? command->handler(arguments, context, answer)
                                                  : kInvalidParameter;
    bool shown = true;
    if (answer.code == kOk && context.request) shown = startSet(*context.found(), *context.request);
    if (answer.code != kOk) answer.count = 0;
    return shown;
  };
  Context context(rig, false);
  Answer answer;
  bool shown = run(context, answer);
  if (lostUnder(context.found())) {
    context = Context(rig, true);
    answer = Answer{};
    shown = run(context, answer);
  }

  if (answer.code == kOk && !shown) {
    PendingSet pending{*context.request, nowMs + rig.setTimeoutMs, "", std::string(text)};
    if (separator != 0) appendHeader(*command, arguments, given, separator, pending.header);
    session.pending = std::move(pending);
  } else {
    appendAnswer(*command, arguments, given, answer, separator, rig, answers);
    traceCommand(trace, text, answers, before);
  }
  // A command short of its arguments takes the rest of its line with it.
  if (given < command->argumentCount) return {line.size()};
  return {at, command->form == Form::Quit};
}

// Answers the set that waits, once it is settled. False while it still waits.
bool settle(Session& session, Rig& rig, std::int64_t nowMs, std::string& answers,
            const CommandTrace* trace) {
  const PendingSet& pending = *session.pending;
  int code = kOk;
  switch (settleSet(rig.source(), pending.request, pending.deadlineMs, nowMs)) {
    case SetOutcome::Waiting:
      return false;
    case SetOutcome::Done:
      break;
    case SetOutcome::Rejected:
      code = kRejected;
      break;
    case SetOutcome::NoDriver:
      code = kPoweredOff;
      break;
  }
  const std::size_t before = answers.size();
  answers += pending.header;
  appendReport(answers, code);
  traceCommand(trace, pending.command, answers, before);
  session.pending.reset();
  return true;
}

}  // namespace

SessionEnd serveSession(Session& session, Rig& rig, std::int64_t nowMs, std::string& answers,
                        std::size_t room, const CommandTrace* trace) {
  if (session.pending && !settle(session, rig, nowMs, answers, trace)) return SessionEnd::Open;
  const std::string& input = session.input;
  std::size_t at = 0;
  SessionEnd end = SessionEnd::Open;
  while (!session.pending && answers.size() < room) {
    if (session.lineLeft == 0) {
      // A line ends at LF, CR or both; the empty lines between them are nothing.
      while (at < input.size() && isLineEnd(input[at])) ++at;
      std::size_t lineEnd = at;
      while (lineEnd < input.size() && !isLineEnd(input[lineEnd])) ++lineEnd;
      if (lineEnd - at > kMaxLineBytes) {
        session.lineTooLong = true;
        appendReport(answers, kInvalidParameter);
        end = SessionEnd::Close;
        break;
      }
      // A client that sends no more has its last line answered without its end.
      if (lineEnd == input.size() && (!session.ended || lineEnd == at)) break;
      session.lineLeft = lineEnd - at;
    }
    const Step step = answerCommand(std::string_view(input).substr(at, session.lineLeft), session,
                                    rig, nowMs, answers, trace);
    at += step.used;
    session.lineLeft -= step.used;
    if (step.quit) {
      end = SessionEnd::Close;
      break;
    }
  }
  session.input.erase(0, at);
  return end;
}

SessionEnd feedSession(Session& session, std::string_view bytes, Rig& rig, std::int64_t nowMs,
                       std::string& answers, std::size_t room, const CommandTrace* trace) {
  session.input.append(bytes);
  return serveSession(session, rig, nowMs, answers, room, trace);
}
