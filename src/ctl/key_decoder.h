// Turns the bytes a terminal sends into the key codes a Windows console's _getch delivers, so the
// rest of the program reads keys the same way everywhere: ordinary keys as themselves, cursor and
// function keys as a prefix code (0x00 or 0xE0) followed by a second code.
#pragma once

#include <cstddef>
#include <deque>

// How long a lone ESC waits for the rest of a sequence before it counts as the Esc key.
inline constexpr int kEscapeDelayMs = 100;

class KeyDecoder {
 public:
  void feed(unsigned char byte);  // one byte from the terminal
  void timeOut();                 // no further byte came within kEscapeDelayMs
  // True while the next byte decides what the bytes so far mean, so the caller should time the gap.
  bool midSequence() const;
  bool hasKey() const { return !keys_.empty(); }
  // Next decoded code (0..255), in order; -1 if none is waiting.
  int takeKey();

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFunction, kX10Mouse, kPaste };

  void ground(unsigned char byte);
  void startParameters(State state);
  void parameter(unsigned char byte);
  void finishCsi(unsigned char finalByte);
  void finishSs3(unsigned char finalByte);
  void paste(unsigned char byte);
  void emit(unsigned char prefix, unsigned char code);

  State state_ = State::kGround;
  // The parameters of a CSI or SS3 sequence: a lone decimal number is all a known key carries.
  int parameterCount_ = 0;
  int number_ = 0;
  bool onlyDigits_ = true;
  int mouseBytesLeft_ = 0;
  std::size_t pasteEndMatched_ = 0;  // how much of the paste end marker has just been seen
  std::deque<unsigned char> keys_;
};
