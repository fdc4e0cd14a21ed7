/*
 * Tests KeyDecoder, which turns raw terminal bytes into the prefix-and-scan-code form the
 * controller reads. ASCII passes through, cursor keys become 0xE0 plus a scan code, and F1 to F10
 * become 0x00 plus a scan code. Anything else a terminal sends is dropped. Bytes go in with feed()
 * and codes come out through hasKey() and takeKey(). When midSequence() is true the caller waits
 * out a pause and calls timeOut(), the only way a lone Esc is emitted. A table of cases runs both
 * as one read and byte by byte, and exhaustive and random tests check that no stray Esc or half
 * pair escapes.
 */
#include "ctl/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Codes = std::vector<int>;

constexpr int kEsc = 0x1B;

// takeKey returns -1 when nothing is queued, so hasKey guards the loop and the result holds every
// queued code in order.
Codes drain(KeyDecoder& decoder) {
  Codes codes;
  while (decoder.hasKey()) codes.push_back(decoder.takeKey());
  return codes;
}

// The cast through unsigned char makes bytes above 0x7F arrive as 0x80 to 0xFF rather than as
// negative values.
void feed(KeyDecoder& decoder, const std::string& bytes) {
  for (const char byte : bytes) decoder.feed(static_cast<unsigned char>(byte));
}

bool hasEsc(const Codes& codes) {
  return std::find(codes.begin(), codes.end(), kEsc) != codes.end();
}

// Every prefix is followed by a second code the program knows, and every other code is ASCII.
testing::AssertionResult wellFormed(const Codes& codes) {
  // These are the second codes after 0xE0 as the cases map them: Home, Up, Page Up, Left, Right,
  // End, Down, Page Down, Insert, Delete, F11, F12.
  static const std::set<int> kExtendedCodes = {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F,
                                               0x50, 0x51, 0x52, 0x53, 0x85, 0x86};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int code = codes[i];
    if (code == 0x00 || code == 0xE0) {
      if (i + 1 == codes.size())
        return testing::AssertionFailure() << "prefix " << code << " alone";
      // The second code is consumed here, so the loop never checks it as an ASCII code of its own.
      const int second = codes[++i];
      const bool known =
          code == 0x00 ? second >= 0x3B && second <= 0x44 : kExtendedCodes.count(second) == 1;
      if (!known) {
        return testing::AssertionFailure() << "prefix " << code << " then " << second;
      }
    } else if (code < 0x01 || code > 0x7F) {
      return testing::AssertionFailure() << "code " << code;
    }
  }
  return testing::AssertionSuccess();
}

struct Case {
  const char* name;
  std::string input;
  bool timeOut;  // the terminal then stays quiet for kEscapeDelayMs
  Codes expected;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// Each case gives the codes expected after the whole input, plus a timeout when timeOut is set; an
// empty list means the input is swallowed. Strings with the s suffix keep their embedded NUL
// bytes.
const std::vector<Case> kCases = {
    // Ordinary keys.
    {"Letters", "aZq", false, {'a', 'Z', 'q'}},
    {"DigitsSpaceEnter", "09 \r\n", false, {'0', '9', ' ', '\r', '\n'}},
    {"CtrlLettersAndDel", "\x01\x03\x1a\x7f", false, {0x01, 0x03, 0x1A, 0x7F}},
    {"NulDropped", "a\0b"s, false, {'a', 'b'}},
    {"Utf8Dropped", "\xc3\xa9!", false, {'!'}},
    {"RawPrefixByteDoesNotMakeACursorKey", "\xe0H\0H"s, false, {'H', 'H'}},
    {"EightBitCsiDropped",
     "\x9b"
     "A",
     false,
     {'A'}},

    // Esc itself, the one source of 0x1B.
    {"EscAlone", "\x1b", true, {kEsc}},
    {"EscTwiceIsOneEsc", "\x1b\x1b", true, {kEsc}},
    {"EscThriceIsOneEsc", "\x1b\x1b\x1b", true, {kEsc}},
    {"KeyThenEsc", "a\x1b", true, {'a', kEsc}},
    {"EscBeforeSequenceIsLeftBehind", "\x1b\x1b[A", false, {0xE0, 0x48}},

    // Alt+key and half sequences.
    {"AltLetter",
     "\x1b"
     "a",
     false,
     {}},
    {"AltLetterThenLetter",
     "\x1b"
     "ab",
     false,
     {'b'}},
    {"AltDigit",
     "\x1b"
     "5",
     false,
     {}},
    {"AltEnter", "\x1b\r", false, {}},
    {"AltNonAscii", "\x1b\xc3\xa9", false, {}},
    {"AltBracketTimesOut", "\x1b[", true, {}},
    {"AltOTimesOut", "\x1bO", true, {}},
    {"UnfinishedCsiTimesOut", "\x1b[1;5", true, {}},
    {"UnfinishedLinuxFunctionTimesOut", "\x1b[[", true, {}},
    {"UnfinishedSs3ParameterTimesOut", "\x1bO5", true, {}},

    // Cursor keys.
    {"CsiUp", "\x1b[A", false, {0xE0, 0x48}},
    {"CsiDown", "\x1b[B", false, {0xE0, 0x50}},
    {"CsiRight", "\x1b[C", false, {0xE0, 0x4D}},
    {"CsiLeft", "\x1b[D", false, {0xE0, 0x4B}},
    {"Ss3Up", "\x1bOA", false, {0xE0, 0x48}},
    {"Ss3Down", "\x1bOB", false, {0xE0, 0x50}},
    {"Ss3Right", "\x1bOC", false, {0xE0, 0x4D}},
    {"Ss3Left", "\x1bOD", false, {0xE0, 0x4B}},
    {"CsiHome", "\x1b[H", false, {0xE0, 0x47}},
    {"Ss3Home", "\x1bOH", false, {0xE0, 0x47}},
    {"TildeHome1", "\x1b[1~", false, {0xE0, 0x47}},
    {"TildeHome7", "\x1b[7~", false, {0xE0, 0x47}},
    {"CsiEnd", "\x1b[F", false, {0xE0, 0x4F}},
    {"Ss3End", "\x1bOF", false, {0xE0, 0x4F}},
    {"TildeEnd4", "\x1b[4~", false, {0xE0, 0x4F}},
    {"TildeEnd8", "\x1b[8~", false, {0xE0, 0x4F}},
    {"Insert", "\x1b[2~", false, {0xE0, 0x52}},
    {"Delete", "\x1b[3~", false, {0xE0, 0x53}},
    {"PageUp", "\x1b[5~", false, {0xE0, 0x49}},
    {"PageDown", "\x1b[6~", false, {0xE0, 0x51}},

    // Function keys.
    {"Ss3F1", "\x1bOP", false, {0x00, 0x3B}},
    {"Ss3F2", "\x1bOQ", false, {0x00, 0x3C}},
    {"Ss3F3", "\x1bOR", false, {0x00, 0x3D}},
    {"Ss3F4", "\x1bOS", false, {0x00, 0x3E}},
    {"LinuxF1", "\x1b[[A", false, {0x00, 0x3B}},
    {"LinuxF2", "\x1b[[B", false, {0x00, 0x3C}},
    {"LinuxF3", "\x1b[[C", false, {0x00, 0x3D}},
    {"LinuxF4", "\x1b[[D", false, {0x00, 0x3E}},
    {"LinuxF5", "\x1b[[E", false, {0x00, 0x3F}},
    {"TildeF1", "\x1b[11~", false, {0x00, 0x3B}},
    {"TildeF2", "\x1b[12~", false, {0x00, 0x3C}},
    {"TildeF3", "\x1b[13~", false, {0x00, 0x3D}},
    {"TildeF4", "\x1b[14~", false, {0x00, 0x3E}},
    {"TildeF5", "\x1b[15~", false, {0x00, 0x3F}},
    {"TildeF6", "\x1b[17~", false, {0x00, 0x40}},
    {"TildeF7", "\x1b[18~", false, {0x00, 0x41}},
    {"TildeF8", "\x1b[19~", false, {0x00, 0x42}},
    {"TildeF9", "\x1b[20~", false, {0x00, 0x43}},
    {"TildeF10", "\x1b[21~", false, {0x00, 0x44}},
    {"F11", "\x1b[23~", false, {0xE0, 0x85}},
    {"F12", "\x1b[24~", false, {0xE0, 0x86}},

    // Several keys in one read.
    {"KeysBackToBack",
     "a\x1b[A\x1bOB\x1b[5~b",
     false,
     {'a', 0xE0, 0x48, 0xE0, 0x50, 0xE0, 0x49, 'b'}},

    // Keys with modifiers, and sequences that are no key.
    {"CtrlUp", "\x1b[1;5A", false, {}},
    {"ShiftPageUp", "\x1b[5;2~", false, {}},
    {"ModifierOneStillDropped", "\x1b[1;1A", false, {}},
    {"NumberedArrow", "\x1b[2A", false, {}},
    {"Ss3ModifiedF1", "\x1bO5P", false, {}},
    {"Ss3ModifiedF1WithSemicolon", "\x1bO1;2P", false, {}},
    {"ShiftTab", "\x1b[Z", false, {}},
    {"UnknownSs3Final", "\x1bOx", false, {}},
    {"UnknownLinuxFunction", "\x1b[[Z", false, {}},
    {"TildeWithoutNumber", "\x1b[~", false, {}},
    {"UnknownTilde9", "\x1b[9~", false, {}},
    {"UnknownTilde16", "\x1b[16~", false, {}},
    {"UnknownTilde22", "\x1b[22~", false, {}},
    {"UnknownTilde25", "\x1b[25~", false, {}},
    {"HugeTildeNumber", "\x1b[99999999999999999999~", false, {}},
    {"NumberWrappingTo200IsNoPaste", "\x1b[4294967496~", false, {}},
    {"PasteEndWithoutPaste", "\x1b[201~", false, {}},
    {"FocusIn", "\x1b[I", false, {}},
    {"FocusOut", "\x1b[O", false, {}},
    {"SgrMousePress", "\x1b[<0;10;5M", false, {}},
    {"SgrMouseRelease", "\x1b[<0;10;5m", false, {}},
    {"UrxvtMouse", "\x1b[32;10;5M", false, {}},
    {"X10Mouse", "\x1b[M !!", false, {}},
    {"X10MouseBytesThatLookLikeKeys", "\x1b[M\x1b[A", false, {}},
    {"X10MouseHighAndNulBytes", "\x1b[M\xff\xe0\0"s, false, {}},
    {"X10MouseThenKey", "\x1b[M #$k", false, {'k'}},
    {"UnfinishedX10MouseTimesOut", "\x1b[M!", true, {}},
    {"CursorPositionReport", "\x1b[12;40R", false, {}},
    {"DeviceAttributesReply", "\x1b[?1;2c", false, {}},
    {"IntermediateByte", "\x1b[2 q", false, {}},

    // Bracketed paste.
    {"EmptyPaste", "\x1b[200~\x1b[201~", false, {}},
    {"PasteDropped", "\x1b[200~hello\r\x1b[201~", false, {}},
    {"PasteThenKey", "\x1b[200~qq\x1b[201~a", false, {'a'}},
    {"PasteWithSequencesAndControls", "\x1b[200~\x1b[A\x1b\x1bOP\x03\0\xe0H\x1b[201~"s, false, {}},
    {"PasteWithBrokenEndMarker", "\x1b[200~\x1b[20x\x1b[2\x1b[201~", false, {}},
    {"PasteWithOtherTildeSequence", "\x1b[200~\x1b[5~\x1b[200~\x1b[201~", false, {}},
    {"EscGetsOutOfUnendedPaste", "\x1b[200~abc\x1b", true, {}},

    // Bytes that cut a sequence short.
    {"EscRestartsCsi", "\x1b[1\x1b[B", false, {0xE0, 0x50}},
    {"EscRestartsSs3", "\x1bO\x1bOP", false, {0x00, 0x3B}},
    {"EscRestartsLinuxFunction", "\x1b[[\x1b[C", false, {0xE0, 0x4D}},
    {"ControlEndsCsi", "\x1b[1\r", false, {'\r'}},
    {"ControlEndsSs3", "\x1bO\t", false, {'\t'}},
    {"ControlEndsLinuxFunction", "\x1b[[\x03", false, {0x03}},
    {"DelEndsCsi", "\x1b[\x7f", false, {0x7F}},
    {"NulEndsCsi", "\x1b[\0A"s, false, {'A'}},
    {"NonAsciiEndsCsi",
     "\x1b[1\xc3"
     "A",
     false,
     {'A'}},
    {"NonAsciiEndsSs3",
     "\x1bO\xe0"
     "A",
     false,
     {'A'}},
    {"TooLongCsiSwallowedWhole", "\x1b[" + std::string(40, '1') + "~", false, {}},
    {"VeryLongCsiSwallowedWhole", "\x1b[" + std::string(100000, '5') + "A", false, {}},
    {"TooLongCsiTimesOut", "\x1b[" + std::string(40, ';'), true, {}},
};

// Whatever a case leaves behind, the decoder asks for a timeout exactly when one is due, and the
// next key comes through.
void checkCase(const Case& c, bool takeKeysEachByte) {
  KeyDecoder decoder;
  Codes codes;
  for (const char byte : c.input) {
    decoder.feed(static_cast<unsigned char>(byte));
    // In byte-by-byte mode codes are taken after every byte, so the same expected list also proves
    // that keys released early come out in the same order as in one read.
    if (takeKeysEachByte) {
      const Codes more = drain(decoder);
      codes.insert(codes.end(), more.begin(), more.end());
    }
  }
  // midSequence must be true exactly for the cases that end waiting on a pause, since that is what
  // tells the caller to call timeOut.
  EXPECT_EQ(decoder.midSequence(), c.timeOut);
  if (c.timeOut) decoder.timeOut();
  const Codes rest = drain(decoder);
  codes.insert(codes.end(), rest.begin(), rest.end());
  EXPECT_EQ(codes, c.expected);

  // With any timeout applied, the decoder must be idle and pass a plain 'x' through, so no case
  // leaves state that eats the next key.
  EXPECT_FALSE(decoder.midSequence());
  decoder.feed('x');
  EXPECT_EQ(drain(decoder), Codes{'x'});
}

class KeyDecoderCases : public testing::TestWithParam<Case> {};

TEST_P(KeyDecoderCases, OneRead) {
  checkCase(GetParam(), false);
}

TEST_P(KeyDecoderCases, ByteByByte) {
  checkCase(GetParam(), true);
}

// Each case is reported under its own name in both the OneRead and the ByteByByte suite.
INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

TEST(KeyDecoderTest, AsciiBytesOtherThanEscComeOutAsThemselves) {
  KeyDecoder decoder;
  // Every ASCII code except 0x1B, which must wait for a timeout, comes out at once with no
  // sequence pending.
  for (int byte = 0x01; byte <= 0x7F; ++byte) {
    if (byte == kEsc) continue;
    decoder.feed(static_cast<unsigned char>(byte));
    EXPECT_FALSE(decoder.midSequence()) << byte;
    EXPECT_EQ(drain(decoder), Codes{byte}) << byte;
  }
}

// 'H' after a raw 0x00 or 0xE0 would otherwise read as Up.
TEST(KeyDecoderTest, NulAndNonAsciiBytesAreDropped) {
  KeyDecoder decoder;
  // The step jumps from 0x00 straight to 0x80 and ends after 0xFF, covering NUL and every
  // non-ASCII byte.
  for (int byte = 0x00; byte <= 0xFF; byte = byte == 0x00 ? 0x80 : byte + 1) {
    decoder.feed(static_cast<unsigned char>(byte));
    // 'H' is 0x48, the Up scan code, so a kept prefix byte would turn it into a cursor key.
    decoder.feed('H');
    EXPECT_EQ(drain(decoder), Codes{'H'}) << byte;
  }
}

TEST(KeyDecoderTest, TakeKeyWithNothingWaitingReturnsMinusOne) {
  KeyDecoder decoder;
  // -1 marks an empty queue, both before any byte and after the only key has been taken.
  EXPECT_EQ(decoder.takeKey(), -1);
  decoder.feed('a');
  EXPECT_EQ(decoder.takeKey(), 'a');
  EXPECT_EQ(decoder.takeKey(), -1);
}

// A paste may arrive over many reads with pauses between; the caller only times gaps when asked,
// but also calls timeOut() when input ends.
TEST(KeyDecoderPasteTest, PausesInsideAPasteKeepItGoing) {
  KeyDecoder decoder;
  // Inside a paste midSequence stays false, even after a partial end marker. The timeOut calls
  // stand for input ending and must not end the paste.
  feed(decoder, "\x1b[200~ab");
  EXPECT_FALSE(decoder.midSequence());
  decoder.timeOut();
  feed(decoder, "cd\x1b[2");
  EXPECT_FALSE(decoder.midSequence());
  decoder.timeOut();
  // "01~" completes the end marker that was split across reads, and the pasted text yields
  // nothing.
  feed(decoder, "01~");
  EXPECT_TRUE(drain(decoder).empty());
  decoder.feed('x');
  EXPECT_EQ(drain(decoder), Codes{'x'});
}

TEST(KeyDecoderPasteTest, EscFollowedByMoreBytesStaysInThePaste) {
  KeyDecoder decoder;
  feed(decoder, "\x1b[200~a\x1b");
  // A trailing Esc inside a paste asks for a timeout, because a timeout there ends the paste, as
  // EscGetsOutOfUnendedPaste shows; more bytes keep the paste open.
  EXPECT_TRUE(decoder.midSequence());
  feed(decoder, "bq\x1b\x1b[20");
  // "\x1b\x1b[20" here and "1~" in the next feed form the end marker, after which 'x' is an
  // ordinary key.
  EXPECT_TRUE(drain(decoder).empty());
  feed(decoder, "1~x");
  EXPECT_EQ(drain(decoder), Codes{'x'});
}

// Every ESC, then any two bytes, with input ending there: 0x1B comes out only when the last byte
// is an ESC of its own.
TEST(KeyDecoderEscTest, EscThenAnyTwoBytesYieldsEscOnlyForATrailingEsc) {
  // All 65536 byte pairs are tried; ASSERT stops at the first failing pair so the output stays
  // short.
  for (int first = 0; first <= 0xFF; ++first) {
    for (int second = 0; second <= 0xFF; ++second) {
      KeyDecoder decoder;
      decoder.feed(kEsc);
      decoder.feed(static_cast<unsigned char>(first));
      decoder.feed(static_cast<unsigned char>(second));
      // Before the timeout no Esc may be out, and any codes must be ASCII or whole pairs.
      const Codes fed = drain(decoder);
      ASSERT_FALSE(hasEsc(fed)) << first << ", " << second;
      ASSERT_TRUE(wellFormed(fed)) << first << ", " << second;
      decoder.timeOut();
      // Only a trailing ESC yields 0x1B, and only once, even when an earlier byte was also ESC.
      ASSERT_EQ(drain(decoder), second == kEsc ? Codes{kEsc} : Codes{}) << first << ", " << second;
    }
  }
}

// Pseudo-random input built mostly from the bytes sequences are made of, with timeouts at random:
// a fed byte never yields Esc, a timeout yields at most one Esc and only right after an ESC, and
// every batch of codes is whole.
TEST(KeyDecoderEscTest, RandomInputNeverYieldsStrayEscOrBrokenCodes) {
  // Repeated ESC, '[', 'O', digits and ';' make sequences likely, while NUL, high bytes and the
  // paste and X10 mouse introducers are mixed in.
  const std::string kPieces = "\x1b\x1b\x1b\x1b[[[[OOO0123456789;;;~~~<MmABCDEFHPQRSIZ\r\x03\x7f"s +
                              "\0\x80\x9b\xc3\xe0\xff a"s + "\x1b[200~\x1b[201~\x1b[M";
  // The fixed seed feeds the same stream on every run, so a failure at step i repeats.
  std::mt19937 random(20240611);
  KeyDecoder decoder;
  bool afterEsc = false;
  for (int i = 0; i < 100000; ++i) {
    const auto roll = static_cast<std::uint32_t>(random());
    // About one step in 16 is a pause; roll % 64 == 0 covers a quarter of those and forces timeOut
    // even when none is asked for.
    if (roll % 16 == 0) {
      // Mostly as the terminal layer does it, now and then regardless (input ended).
      if (decoder.midSequence() || roll % 64 == 0) decoder.timeOut();
      const Codes codes = drain(decoder);
      if (hasEsc(codes)) {
        ASSERT_TRUE(afterEsc) << "at " << i;
        ASSERT_EQ(codes, Codes{kEsc}) << "at " << i;
      }
      ASSERT_TRUE(wellFormed(codes)) << "at " << i;
      afterEsc = false;
      continue;
    }
    // One byte in four is an arbitrary value taken from bits 8 to 15 of the roll; the rest come
    // from kPieces.
    const auto byte = roll % 4 == 0
                          ? static_cast<unsigned char>(roll >> 8)
                          : static_cast<unsigned char>(kPieces[(roll >> 8) % kPieces.size()]);
    decoder.feed(byte);
    // A timeout may yield Esc only when the byte just fed was ESC, so this flag is cleared after
    // each pause step.
    afterEsc = byte == kEsc;
    const Codes codes = drain(decoder);
    ASSERT_FALSE(hasEsc(codes)) << "at " << i;
    ASSERT_TRUE(wellFormed(codes)) << "at " << i;
    // One byte can finish at most one key, which is at most a prefix and its code.
    ASSERT_LE(codes.size(), 2U) << "at " << i;
  }

  // And whatever state that left, the decoder recovers.
  decoder.timeOut();
  // The end marker closes any paste the random run left open; whatever it produces is discarded.
  feed(decoder, "\x1b[201~");
  drain(decoder);
  feed(decoder, "\x1b[A");
  // Up must then decode as it does from a fresh decoder.
  EXPECT_EQ(drain(decoder), (Codes{0xE0, 0x48}));
}

}  // namespace
