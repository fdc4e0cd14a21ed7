#include "ctl/key_decoder.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "shared/console_keys.h"

namespace {

// Longer than any key sends; past it the sequence is still swallowed, but as no key.
constexpr int kMaxParameterBytes = 32;
// Above every number a key uses, and small enough that another digit cannot overflow.
constexpr int kNumberLimit = 1000;

constexpr int kPasteStartNumber = 200;
constexpr std::string_view kPasteEnd = "\x1b[201~";

struct Key {
  unsigned char prefix;
  unsigned char code;
};

// ESC [ number ~
struct NumberedKey {
  int number;
  Key key;
};
constexpr NumberedKey kTildeKeys[] = {
    {1, {kExtendedPrefix, kHomeCode}},    {2, {kExtendedPrefix, kInsertCode}},
    {3, {kExtendedPrefix, kDeleteCode}},  {4, {kExtendedPrefix, kEndCode}},
    {5, {kExtendedPrefix, kPageUpCode}},  {6, {kExtendedPrefix, kPageDownCode}},
    {7, {kExtendedPrefix, kHomeCode}},  // rxvt
    {8, {kExtendedPrefix, kEndCode}},   // rxvt
    {11, {kFunctionPrefix, kF1Code}},     {12, {kFunctionPrefix, kF1Code + 1}},
    {13, {kFunctionPrefix, kF1Code + 2}}, {14, {kFunctionPrefix, kF1Code + 3}},
    {15, {kFunctionPrefix, kF1Code + 4}}, {17, {kFunctionPrefix, kF1Code + 5}},
    {18, {kFunctionPrefix, kF1Code + 6}}, {19, {kFunctionPrefix, kF1Code + 7}},
    {20, {kFunctionPrefix, kF1Code + 8}}, {21, {kFunctionPrefix, kF1Code + 9}},
    {23, {kExtendedPrefix, kF11Code}},    {24, {kExtendedPrefix, kF12Code}},
};

// The finals that CSI and SS3 share for the cursor keys.
std::optional<Key> cursorKey(unsigned char finalByte) {
  switch (finalByte) {
    case 'A':
      return Key{kExtendedPrefix, kUpCode};
    case 'B':
      return Key{kExtendedPrefix, kDownCode};
    case 'C':
      return Key{kExtendedPrefix, kRightCode};
    case 'D':
      return Key{kExtendedPrefix, kLeftCode};
    case 'H':
      return Key{kExtendedPrefix, kHomeCode};
    case 'F':
      return Key{kExtendedPrefix, kEndCode};
    default:
      return std::nullopt;
  }
}

}  // namespace

void KeyDecoder::feed(unsigned char byte) {
  switch (state_) {
    case State::kGround:
      ground(byte);
      return;
    case State::kEscape:
      if (byte == '[') {
        startParameters(State::kCsi);
      } else if (byte == 'O') {
        startParameters(State::kSs3);
      } else if (byte != kEscKey) {
        state_ = State::kGround;  // Alt+key: no command uses Alt
      }
      // A second ESC leaves the first one behind: Esc pressed twice, or a sequence starting over.
      return;
    case State::kX10Mouse:
      // The report is three raw bytes of any value, even ones that look like ESC or controls.
      if (--mouseBytesLeft_ == 0) state_ = State::kGround;
      return;
    case State::kPaste:
      paste(byte);
      return;
    case State::kCsi:
    case State::kSs3:
    case State::kLinuxFunction:
      break;
  }

  // A byte that cannot be part of a sequence means it was cut short: what was read is dropped.
  if (byte == kEscKey) {
    state_ = State::kEscape;
    return;
  }
  if (byte < 0x20 || byte >= 0x7F) {
    state_ = State::kGround;
    ground(byte);  // a control is still a key of its own
    return;
  }

  if (state_ == State::kLinuxFunction) {
    state_ = State::kGround;
    if (byte >= 'A' && byte <= 'E') {
      emit(kFunctionPrefix, static_cast<unsigned char>(kF1Code + (byte - 'A')));
    }
  } else if (state_ == State::kCsi) {
    if (byte < 0x40) {
      parameter(byte);
    } else {
      finishCsi(byte);
    }
  } else {
    // SS3 has no intermediates, so anything that is not a parameter ends it.
    if (byte >= 0x30 && byte < 0x40) {
      parameter(byte);
    } else {
      finishSs3(byte);
    }
  }
}

void KeyDecoder::timeOut() {
  switch (state_) {
    case State::kGround:
      return;
    case State::kEscape:
      keys_.push_back(kEscKey);
      break;
    case State::kPaste:
      // A paste whose end marker never comes would swallow every later key. A lone ESC that
      // nothing follows is the user pressing Esc to get out of it, and stays no key.
      if (pasteEndMatched_ != 1) return;
      break;
    default:
      break;  // an unfinished sequence is no key, and above all not Esc
  }
  state_ = State::kGround;
}

bool KeyDecoder::midSequence() const {
  // A paste may pause as long as it likes; only a lone ESC inside it needs timing.
  if (state_ == State::kPaste) return pasteEndMatched_ == 1;
  return state_ != State::kGround;
}

int KeyDecoder::takeKey() {
  if (keys_.empty()) return -1;
  const int code = keys_.front();
  keys_.pop_front();
  return code;
}

void KeyDecoder::ground(unsigned char byte) {
  if (byte == kEscKey) {
    state_ = State::kEscape;
  } else if (byte != 0x00 && byte < 0x80) {
    keys_.push_back(byte);
  }
  // NUL and 0x80 and up are dropped: a raw 0x00 or 0xE0 would pass for a key prefix and turn the
  // next key into a cursor key, and no command key lies outside ASCII.
}

void KeyDecoder::startParameters(State state) {
  state_ = state;
  parameterCount_ = 0;
  number_ = 0;
  onlyDigits_ = true;
}

void KeyDecoder::parameter(unsigned char byte) {
  if (parameterCount_ < kMaxParameterBytes) {
    ++parameterCount_;
  } else {
    onlyDigits_ = false;  // swallowed to its end all the same, so its tail does not become keys
  }
  if (byte < '0' || byte > '9') {
    onlyDigits_ = false;  // a modifier, a mouse report, a terminal's reply: no command key
  } else if (onlyDigits_) {
    number_ = std::min(number_ * 10 + (byte - '0'), kNumberLimit);
  }
}

void KeyDecoder::finishCsi(unsigned char finalByte) {
  state_ = State::kGround;
  if (!onlyDigits_) return;
  if (parameterCount_ == 0) {
    if (finalByte == '[') {
      state_ = State::kLinuxFunction;  // the linux console's F1..F5: ESC [ [ A..E
    } else if (finalByte == 'M') {
      state_ = State::kX10Mouse;
      mouseBytesLeft_ = 3;
    } else if (const auto key = cursorKey(finalByte)) {
      emit(key->prefix, key->code);
    }
    return;
  }
  if (finalByte != '~') return;
  if (number_ == kPasteStartNumber) {
    state_ = State::kPaste;
    pasteEndMatched_ = 0;
    return;
  }
  for (const auto& [number, key] : kTildeKeys) {
    if (number == number_) emit(key.prefix, key.code);
  }
}

void KeyDecoder::finishSs3(unsigned char finalByte) {
  state_ = State::kGround;
  if (parameterCount_ > 0) return;  // a modifier
  if (finalByte >= 'P' && finalByte <= 'S') {
    emit(kFunctionPrefix, static_cast<unsigned char>(kF1Code + (finalByte - 'P')));
  } else if (const auto key = cursorKey(finalByte)) {
    emit(key->prefix, key->code);
  }
}

void KeyDecoder::paste(unsigned char byte) {
  if (byte == kPasteEnd[pasteEndMatched_]) {
    if (++pasteEndMatched_ == kPasteEnd.size()) state_ = State::kGround;
    return;
  }
  // The marker's only ESC is its first byte, so a mismatch can only restart the match at an ESC.
  pasteEndMatched_ = byte == kEscKey ? 1 : 0;
}

void KeyDecoder::emit(unsigned char prefix, unsigned char code) {
  keys_.push_back(prefix);
  keys_.push_back(code);
}
