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

// The one passband this FM radio has, in Hz.
constexpr const char* kPassband = "12500";
// The shift that a repeater shift asked for from none starts with: the
// ladder's first step.
constexpr std::int64_t kDefaultShiftHz = 1600000;

constexpr const char* kInfo = "TQ615 VHF/UHF FM radio, through tq615rigd " TQ615_VERSION;

// What rigctl -m 2 learns of the radio when it connects. Protocol 1: the
// receive and transmit ranges (both bands, FM 0x20 | PKTFM 0x1000 | RTTY 0x10),
// tuning steps, filters, no RIT, XIT, IF shift, preamp or attenuator; the level
// masks STRENGTH 0x40000000 | RAWSTR 0x4000000 | RFPOWER 0x1000 to read and
// RFPOWER to set; then what the client may call, which must end in "done".
constexpr const char* kDumpState =
    "1\n"
    "2\n"
    "0\n"
    "144000000.000000 148000000.000000 0x1030 -1 -1 0x1 0x0\n"
    "430000000.000000 440000000.000000 0x1030 -1 -1 0x1 0x0\n"
    "0 0 0 0 0 0 0\n"
    "144000000.000000 148000000.000000 0x1030 -1 -1 0x1 0x0\n"
    "430000000.000000 440000000.000000 0x1030 -1 -1 0x1 0x0\n"
    "0 0 0 0 0 0 0\n"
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
    "timeout=1000\n"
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

using Arguments = std::array<std::string_view, 2>;
using Handler = int (*)(const Arguments&, const RadioSource&, Answer&);

// How a command's answer is laid out beyond the common rule.
enum class Form {
  Common,
  ReportAlways,  // the values, then "RPRT 0" even in the default protocol
  ChkVfo,        // "0", or "ChkVFO: 0" with no header and no RPRT line
  DumpState,     // the lines of kDumpState
  Quit,          // "RPRT 0", then the client is let go
};

struct Command {
  char shortName;  // 0: reached by its long name alone
  std::string_view longName;
  std::size_t argumentCount;
  Handler handler;
  Form form = Form::Common;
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

// A shift's size in Hz; that of the lowest one has no 32-bit signed form.
std::int64_t shiftSize(std::int32_t shift) {
  return shift < 0 ? -std::int64_t{shift} : shift;
}

int getFrequency(const Arguments&, const RadioSource& radio, Answer& answer) {
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  answer.add("Frequency", decimal(std::uint32_t{block->frequency}));
  return kOk;
}

int setFrequency(const Arguments& arguments, const RadioSource& radio, Answer&) {
  const std::optional<std::uint64_t> hz = wholeNumber(arguments[0], UINT32_MAX);
  if (!hz) return kInvalidParameter;
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  block->setFrequency = static_cast<std::uint32_t>(*hz);
  return kOk;
}

int getMode(const Arguments&, const RadioSource& radio, Answer& answer) {
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  answer.add("Mode", modeName(block->mode));
  answer.add("Passband", kPassband);
  return kOk;
}

// The passband is read and ignored: the radio has one.
int setMode(const Arguments& arguments, const RadioSource& radio, Answer&) {
  const std::optional<std::int32_t> code = modeCode(arguments[0]);
  if (!code) return kInvalidParameter;
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  block->setMode = *code;
  return kOk;
}

int getVfo(const Arguments&, const RadioSource&, Answer& answer) {
  answer.add("VFO", "VFOA");
  return kOk;
}

// The radio has one VFO, which clients also call the current one.
int setVfo(const Arguments& arguments, const RadioSource&, Answer&) {
  return arguments[0] == "VFOA" || arguments[0] == "currVFO" ? kOk : kNotAvailable;
}

int indicator(const RadioSource& radio, Answer& answer, const char* label, IndicatorBit bit) {
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  answer.add(label, (block->indicators & bit) != 0 ? "1" : "0");
  return kOk;
}

int getPtt(const Arguments&, const RadioSource& radio, Answer& answer) {
  return indicator(radio, answer, "PTT", IndicatorT);
}

int getDcd(const Arguments&, const RadioSource& radio, Answer& answer) {
  return indicator(radio, answer, "DCD", IndicatorS);
}

// The block has no request through which to key the transmitter.
int notAvailable(const Arguments&, const RadioSource&, Answer&) {
  return kNotAvailable;
}

int getShift(const Arguments&, const RadioSource& radio, Answer& answer) {
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  const std::int32_t shift = block->shift;
  answer.add("Rptr Shift", shift > 0 ? "+" : shift < 0 ? "-" : "None");
  return kOk;
}

int setShift(const Arguments& arguments, const RadioSource& radio, Answer&) {
  const std::string_view direction = arguments[0];
  if (direction != "+" && direction != "-" && direction != "None") return kInvalidParameter;
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  // The current size, as far as a request can carry it either way.
  std::int64_t size = std::min<std::int64_t>(shiftSize(block->shift), INT32_MAX);
  if (size == 0) size = kDefaultShiftHz;
  const std::int64_t shift = direction == "None" ? 0 : direction == "+" ? size : -size;
  block->setShift = static_cast<std::int32_t>(shift);
  return kOk;
}

int getOffset(const Arguments&, const RadioSource& radio, Answer& answer) {
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  answer.add("Rptr Offset", decimal(shiftSize(block->shift)));
  return kOk;
}

int setOffset(const Arguments& arguments, const RadioSource& radio, Answer&) {
  const std::optional<std::uint64_t> hz = wholeNumber(arguments[0], INT32_MAX);
  if (!hz) return kInvalidParameter;
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  const auto size = static_cast<std::int32_t>(*hz);
  block->setShift = block->shift < 0 ? -size : size;
  return kOk;
}

int getLevel(const Arguments& arguments, const RadioSource& radio, Answer& answer) {
  const std::string_view level = arguments[0];
  if (level != "STRENGTH" && level != "RAWSTR" && level != "RFPOWER") return kNotAvailable;
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  if (level == "RFPOWER") {
    const std::int32_t power = block->power;
    char text[16];
    std::snprintf(text, sizeof text, "%f",
                  power >= PowerLow && power <= PowerHigh ? power / 3.0 : 0.0);
    answer.add(nullptr, text);
  } else {
    // STRENGTH is dB over S9, the level's 0..255 spread over -54..+60.
    const int raw = block->level;
    answer.add(nullptr, decimal(level == "RAWSTR" ? raw : raw * 114 / 255 - 54));
  }
  return kOk;
}

int setLevel(const Arguments& arguments, const RadioSource& radio, Answer&) {
  if (arguments[0] != "RFPOWER") return kNotAvailable;
  const std::optional<double> share = fraction(arguments[1]);
  if (!share || *share > 1) return kInvalidParameter;
  ControlBlock* block = radio();
  if (block == nullptr) return kPoweredOff;
  // The nearest of 1/3, 2/3 and 1; a value midway goes up.
  block->setPower = *share >= 5.0 / 6 ? PowerHigh : *share >= 0.5 ? PowerMed : PowerLow;
  return kOk;
}

int getSplit(const Arguments&, const RadioSource&, Answer& answer) {
  answer.add("Split", "0");
  answer.add("TX VFO", "VFOA");
  return kOk;
}

int setSplit(const Arguments& arguments, const RadioSource&, Answer&) {
  if (arguments[0] == "0") return kOk;
  return arguments[0] == "1" ? kNotAvailable : kInvalidParameter;
}

int getPowerStatus(const Arguments&, const RadioSource& radio, Answer& answer) {
  answer.add("Power Status", radio() != nullptr ? "1" : "0");
  return kOk;
}

int getLockMode(const Arguments&, const RadioSource&, Answer& answer) {
  answer.add("Locked", "0");
  return kOk;
}

int getInfo(const Arguments&, const RadioSource&, Answer& answer) {
  answer.add("Info", kInfo);
  return kOk;
}

int nothing(const Arguments&, const RadioSource&, Answer&) {
  return kOk;
}

// Gpredict asks for the squelch with this byte alone.
constexpr char kDcdByte = static_cast<char>(0x8B);

constexpr Command kCommands[] = {
    {'f', "get_freq", 0, getFrequency},
    {'F', "set_freq", 1, setFrequency},
    {'m', "get_mode", 0, getMode},
    {'M', "set_mode", 2, setMode},
    {'v', "get_vfo", 0, getVfo},
    {'V', "set_vfo", 1, setVfo},
    {'t', "get_ptt", 0, getPtt},
    {'T', "set_ptt", 1, notAvailable},
    {kDcdByte, "get_dcd", 0, getDcd},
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
    {0, "get_powerstat", 0, getPowerStatus},
    {0, "get_lock_mode", 0, getLockMode, Form::ReportAlways},
    {0, "chk_vfo", 0, nothing, Form::ChkVfo},
    {0, "dump_state", 0, nothing, Form::DumpState},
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

// --- Lines -------------------------------------------------------------------------

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

void appendReport(std::string& answers, int code) {
  answers += "RPRT ";
  answers += decimal(code);
  answers += '\n';
}

// The default protocol: a get's values one a line, a set's or a failure's RPRT.
void appendDefault(const Command& command, const Answer& answer, std::string& answers) {
  if (command.form == Form::DumpState) {
    answers += kDumpState;
    return;
  }
  if (command.form == Form::ChkVfo) {
    answers += "0\n";
    return;
  }
  if (answer.code != kOk || answer.count == 0) {
    appendReport(answers, answer.code);
    return;
  }
  for (std::size_t i = 0; i < answer.count; ++i) {
    answers += answer.values[i].text;
    answers += '\n';
  }
  if (command.form == Form::ReportAlways) appendReport(answers, kOk);
}

// The extended protocol: the command's long name and arguments, each value
// with its label, then RPRT, all parted by `separator`.
void appendExtended(const Command& command, const Arguments& arguments, std::size_t given,
                    const Answer& answer, char separator, std::string& answers) {
  if (command.form == Form::ChkVfo) {
    answers += "ChkVFO: 0\n";
    return;
  }
  if (command.form == Form::Quit) {
    appendReport(answers, kOk);
    return;
  }
  answers += command.longName;
  answers += ':';
  for (std::size_t i = 0; i < given; ++i) {
    answers += ' ';
    answers += arguments[i];
  }
  answers += separator;
  if (command.form == Form::DumpState) answers += kDumpState;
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

}  // namespace

SessionEnd answerLine(std::string_view line, const RadioSource& radio, std::string& answers) {
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < line.size() && isBlank(line[at])) ++at;
  };
  const auto word = [&] {
    const std::size_t start = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    return line.substr(start, at - start);
  };

  while (true) {
    skipBlanks();
    if (at == line.size()) return SessionEnd::Open;
    char separator = 0;
    if (const char c = line[at]; c == '+' || c == ';' || c == '|' || c == ',') {
      separator = c == '+' ? '\n' : c;
      if (++at == line.size()) return SessionEnd::Open;
    }
    const Command* command = nullptr;
    if (line[at] == '\\') {
      ++at;
      command = findLong(word());
    } else {
      command = findShort(line[at++]);
    }
    // What follows an unknown command cannot be told from its arguments.
    if (command == nullptr) {
      appendReport(answers, kNotAvailable);
      return SessionEnd::Open;
    }

    Arguments arguments;
    std::size_t given = 0;
    for (; given < command->argumentCount; ++given) {
      skipBlanks();
      if (at == line.size()) break;
      arguments[given] = word();
    }
    Answer answer;
    answer.code = given == command->argumentCount ? command->handler(arguments, radio, answer)
                                                  : kInvalidParameter;
    if (answer.code != kOk) answer.count = 0;
    if (separator != 0) {
      appendExtended(*command, arguments, given, answer, separator, answers);
    } else {
      appendDefault(*command, answer, answers);
    }
    if (command->form == Form::Quit) return SessionEnd::Close;
    if (given < command->argumentCount) return SessionEnd::Open;
  }
}

SessionEnd feedSession(Session& session, std::string_view bytes, const RadioSource& radio,
                       std::string& answers, const LineTrace* trace) {
  const auto answer = [&](std::string_view line) {
    const std::size_t before = answers.size();
    const SessionEnd end = answerLine(line, radio, answers);
    if (trace != nullptr) (*trace)(line, std::string_view(answers).substr(before));
    return end;
  };
  // A line ends at LF, CR or both; the empty lines between them are nothing.
  const auto isEnd = [](char c) { return c == '\n' || c == '\r'; };
  const auto tooLong = [&] {
    session.lineTooLong = true;
    appendReport(answers, kInvalidParameter);
    return SessionEnd::Close;
  };

  std::size_t at = 0;
  if (!session.partialLine.empty()) {
    while (at < bytes.size() && !isEnd(bytes[at])) ++at;
    if (session.partialLine.size() + at > kMaxLineBytes) return tooLong();
    session.partialLine.append(bytes.data(), at);
    if (at == bytes.size()) return SessionEnd::Open;
    const std::string line = std::move(session.partialLine);
    session.partialLine.clear();
    if (answer(line) == SessionEnd::Close) return SessionEnd::Close;
  }
  while (true) {
    while (at < bytes.size() && isEnd(bytes[at])) ++at;
    const std::size_t start = at;
    while (at < bytes.size() && !isEnd(bytes[at])) ++at;
    if (at - start > kMaxLineBytes) return tooLong();
    const std::string_view line = bytes.substr(start, at - start);
    if (at == bytes.size()) {
      session.partialLine.assign(line);
      return SessionEnd::Open;
    }
    if (answer(line) == SessionEnd::Close) return SessionEnd::Close;
  }
}
