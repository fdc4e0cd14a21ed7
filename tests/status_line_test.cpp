/*
 * Checks formatStatusLine, which draws a ControlBlock as one line framed by carriage returns, and
 * fitStatusLine, which cuts or pads such a line for the terminal and for what was drawn before.
 * Every case starts from the example radio; the parameterised cases each change one field and
 * compare the piece at its fixed offset in the visible text. The fitting table gives, per terminal
 * width and earlier drawing width, how many characters are kept and how many spaces follow.
 */
#include "ctl/status_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/example_radio.h"

namespace {

// A radio in normal use; each case changes one field of it.
ControlBlock radio() {
  // Zeroed first, so any field showExampleRadio leaves alone reads 0.
  ControlBlock block{};
  showExampleRadio(block);
  return block;
}

// The visible text between the two carriage returns.
std::string visible(const ControlBlock& block) {
  const std::string line = formatStatusLine(block);
  EXPECT_GE(line.size(), 2u);
  EXPECT_EQ(line.front(), '\r');
  EXPECT_EQ(line.back(), '\r');
  return line.substr(1, line.size() - 2);
}

TEST(StatusLineTest, DrawsTheWholeLineByteForByte) {
  EXPECT_EQ(formatStatusLine(radio()), "\r" + exampleRadioLine() + "\r");
}

TEST(StatusLineTest, LadderValuesKeepTheLineAtSeventyTwoCharacters) {
  ControlBlock block = radio();
  // Every shift value must give the same 72 characters, so the shift piece has a fixed width
  // whatever its sign or size.
  for (std::int32_t shift : {-9400000, -7600000, -1600000, 0, 1600000, 7600000, 9400000}) {
    block.shift = shift;
    EXPECT_EQ(visible(block).size(), 72u) << shift;
  }
}

struct PieceCase {
  const char* name;
  // Makes the one change to the example block that the case is about.
  void (*change)(ControlBlock&);
  std::size_t offset;  // where the piece starts in the visible text
  std::string text;
};

// Lets gtest name a failing case by its name instead of printing the struct's bytes.
void PrintTo(const PieceCase& c, std::ostream* out) {
  *out << c.name;
}

class PieceTest : public testing::TestWithParam<PieceCase> {};

TEST_P(PieceTest, ShowsTheField) {
  ControlBlock block = radio();
  GetParam().change(block);
  // Only text.size() characters from offset are compared, so a longer expected text, as in
  // NoShift, also pins the blanks left where a piece is absent.
  EXPECT_EQ(visible(block).substr(GetParam().offset, GetParam().text.size()), GetParam().text);
}

// Offsets follow from the piece widths: "QRG: 438.125" is 12 characters, the shift " +1.6" 5 more
// to 17, the mode "  FSK" 5 to 22, power "  LOW " 6 to 28, indicators "T.. " 4 to 32, and the
// 40-character bar ends the line at 72.
constexpr std::size_t kShiftAt = 12, kModeAt = 17, kPowerAt = 22, kIndicatorsAt = 28, kBarAt = 32;

INSTANTIATE_TEST_SUITE_P(
    Fields, PieceTest,
    testing::Values(
        PieceCase{"Megahertz", [](ControlBlock& b) { b.frequency = 145000000; }, 0, "QRG: 145.000"},
        PieceCase{"PaddedMegahertz", [](ControlBlock& b) { b.frequency = 50000000; }, 0,
                  "QRG:  50.000"},
        PieceCase{"HertzDropped", [](ControlBlock& b) { b.frequency = 438125999; }, 0,
                  "QRG: 438.125"},
        PieceCase{"TopOfRange", [](ControlBlock& b) { b.frequency = 4294967295u; }, 0,
                  "QRG: 4294.967"},
        PieceCase{"PositiveShift", [](ControlBlock& b) { b.shift = 1600000; }, kShiftAt, " +1.6"},
        PieceCase{"NegativeShift", [](ControlBlock& b) { b.shift = -9400000; }, kShiftAt, " -9.4"},
        PieceCase{"SmallShift", [](ControlBlock& b) { b.shift = 12500; }, kShiftAt, " +0.0"},
        PieceCase{"NoShift", [](ControlBlock& b) { b.shift = 0; }, kShiftAt, "      AFSK"},
        PieceCase{"Fsk", [](ControlBlock& b) { b.mode = ModeFsk; }, kModeAt, "  FSK"},
        PieceCase{"Fm", [](ControlBlock& b) { b.mode = ModeFm; }, kModeAt, "   FM"},
        PieceCase{"ModeZero", [](ControlBlock& b) { b.mode = 0; }, kModeAt, "      HIGH"},
        PieceCase{"ModeFour", [](ControlBlock& b) { b.mode = 4; }, kModeAt, "      HIGH"},
        PieceCase{"Low", [](ControlBlock& b) { b.power = PowerLow; }, kPowerAt, "  LOW T"},
        PieceCase{"Med", [](ControlBlock& b) { b.power = PowerMed; }, kPowerAt, "  MED T"},
        PieceCase{"PowerZero", [](ControlBlock& b) { b.power = 0; }, kPowerAt, "      T"},
        PieceCase{"PowerFour", [](ControlBlock& b) { b.power = 4; }, kPowerAt, "      T"},
        PieceCase{"TransmitWinsOverReceive", [](ControlBlock& b) { b.indicators = 0x0C; },
                  kIndicatorsAt, "T.. "},
        PieceCase{"Receive", [](ControlBlock& b) { b.indicators = 0x04; }, kIndicatorsAt, "R.. "},
        PieceCase{"SquelchAndCarrier", [](ControlBlock& b) { b.indicators = 0x03; }, kIndicatorsAt,
                  ".SC "},
        PieceCase{"UnusedBits", [](ControlBlock& b) { b.indicators = 0xF0; }, kIndicatorsAt,
                  "... "},
        PieceCase{"LevelZero", [](ControlBlock& b) { b.level = 0; }, kBarAt,
                  "*" + std::string(39, ' ')},
        PieceCase{"LevelSix", [](ControlBlock& b) { b.level = 6; }, kBarAt,
                  "*" + std::string(39, ' ')},
        PieceCase{"LevelSeven", [](ControlBlock& b) { b.level = 7; }, kBarAt,
                  "**" + std::string(38, ' ')},
        PieceCase{"LevelFull", [](ControlBlock& b) { b.level = 255; }, kBarAt,
                  std::string(40, '*')}),
    [](const testing::TestParamInfo<PieceCase>& param) { return std::string(param.param.name); });

// Columns 0 keeps the whole text. A terminal narrower than the text keeps one column fewer than it
// has, 60 giving 59; one exactly as wide keeps all 72. Spaces are added only to cover an earlier,
// longer drawing, and never past the terminal's edge: drawn 76 on 74 columns adds 2.
TEST(StatusLineTest, FitsTheTerminalAndCoversALongerLineDrawnBefore) {
  struct Case {
    const char* name;
    std::size_t length;      // of the line's text
    std::size_t columns;     // of the terminal; 0: not known
    std::size_t drawnWidth;  // reached by the last drawing
    std::size_t kept;        // characters of the line drawn
    std::size_t spaces;      // added after them
  };
  for (const Case& c : {
           Case{"first drawing", 72, 0, 0, 72, 0},
           Case{"normal over normal", 72, 0, 72, 72, 0},
           Case{"wide terminal", 72, 80, 72, 72, 0},
           Case{"exactly as wide", 72, 72, 72, 72, 0},
           Case{"one column short", 72, 71, 72, 70, 0},
           Case{"narrow", 72, 60, 0, 59, 0},
           Case{"narrow, after a wider terminal", 72, 60, 72, 59, 0},
           Case{"one column", 72, 1, 72, 0, 0},
           Case{"normal over long", 72, 0, 76, 72, 4},
           Case{"normal over long, wide terminal", 72, 80, 76, 72, 4},
           Case{"normal over long, covered up to the edge", 72, 74, 76, 72, 2},
           Case{"long over normal", 76, 0, 72, 76, 0},
           Case{"long and cut", 74, 73, 72, 72, 0},
       }) {
    SCOPED_TRACE(c.name);
    std::string text;
    // A repeating a-to-z text, so a cut at the wrong place shows in the comparison.
    for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    const FittedLine fitted = fitStatusLine("\r" + text + "\r", c.columns, c.drawnWidth);
    EXPECT_EQ(fitted.line, "\r" + text.substr(0, c.kept) + std::string(c.spaces, ' ') + "\r");
    // The width returned counts only the kept characters, never the padding.
    EXPECT_EQ(fitted.width, c.kept) << "the padding leaves nothing to cover next time";
  }
}

TEST(StatusLineTest, FullLevelEndsTheLineWithTheBar) {
  ControlBlock block = radio();
  block.level = 255;
  // substr from kBarAt runs to the end, so the full bar must be the last thing on the line, with
  // nothing after it.
  EXPECT_EQ(visible(block).substr(kBarAt), std::string(40, '*'));
}

}  // namespace
