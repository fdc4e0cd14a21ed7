// The key codes of a Windows console, as its _getch delivers them: ordinary
// keys as themselves, cursor and function keys as a prefix code followed by a
// second code. The terminal decoder makes these, the monitor reads them and
// the key commands act on them, on every system.
#pragma once

inline constexpr unsigned char kEscKey = 0x1B;

inline constexpr unsigned char kFunctionPrefix = 0x00;  // F1 to F10
inline constexpr unsigned char kExtendedPrefix = 0xE0;  // cursor keys, F11, F12

// Second codes; for the cursor keys they equal the keys' scan codes.
inline constexpr unsigned char kHomeCode = 0x47;
inline constexpr unsigned char kUpCode = 0x48;
inline constexpr unsigned char kPageUpCode = 0x49;
inline constexpr unsigned char kLeftCode = 0x4B;
inline constexpr unsigned char kRightCode = 0x4D;
inline constexpr unsigned char kEndCode = 0x4F;
inline constexpr unsigned char kDownCode = 0x50;
inline constexpr unsigned char kPageDownCode = 0x51;
inline constexpr unsigned char kInsertCode = 0x52;
inline constexpr unsigned char kDeleteCode = 0x53;
inline constexpr unsigned char kF1Code = 0x3B;  // F2 to F10 follow on
inline constexpr unsigned char kF11Code = 0x85;
inline constexpr unsigned char kF12Code = 0x86;

// The monitor folds every code to lower case, as tolower does in the "C"
// locale, second codes too: Up 0x48 reaches the key commands as 'h'.
constexpr int foldedKey(int code) {
  return code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code;
}
