/*
 * Builds the radio's status line from the control block, with each field rendered at a fixed width
 * so every line comes out equally long, then fits it to the terminal. formatStatusLine joins the
 * pieces between two carriage returns, and fitStatusLine cuts or pads that result using the width
 * of the previous drawing.
 */
#include "ctl/status_line.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

std::string frequencyText(std::uint32_t hz) {
  char text[32];
  // 145500000 Hz reads as "QRG: 145.500"; digits below the kilohertz are dropped.
  std::snprintf(text, sizeof text, "QRG: %3d.%03u", static_cast<int>(hz / 1000000),
                (hz / 1000) % 1000);
  return text;
}

std::string shiftText(std::int32_t hz) {
  if (hz == 0) return "     ";
  char text[32];
  // A negative shift brings its own minus sign.
  std::snprintf(text, sizeof text, " %s%.1f", hz > 0 ? "+" : "", static_cast<double>(hz) * 1e-6);
  return text;
}

const char* modeText(std::int32_t mode) {
  switch (mode) {
    case ModeFsk:
      return "  FSK";
    case ModeAfsk:
      return " AFSK";
    case ModeFm:
      return "   FM";
  }
  return "     ";
}

const char* powerText(std::int32_t power) {
  switch (power) {
    case PowerLow:
      return "  LOW ";
    case PowerMed:
      return "  MED ";
    case PowerHigh:
      return " HIGH ";
  }
  return "      ";
}

std::string indicatorText(std::uint8_t bits) {
  std::string text = "...";
  if (bits & IndicatorT) {
    text[0] = 'T';
  } else if (bits & IndicatorR) {
    text[0] = 'R';
  }
  if (bits & IndicatorS) text[1] = 'S';
  if (bits & IndicatorC) text[2] = 'C';
  return text;
}

std::string levelBar(std::uint8_t level) {
  // Level 0 gives one star and 255 gives 255*40/256+1 = 40, so the bar always shows at least one
  // star and exactly fills kBarWidth.
  const std::size_t filled = level * kBarWidth / 256 + 1;
  return std::string(filled, '*') + std::string(kBarWidth - filled, ' ');
}

}  // namespace

std::string formatStatusLine(const ControlBlock& block) {
  std::string line = "\r";
  line += frequencyText(block.frequency);
  line += shiftText(block.shift);
  line += modeText(block.mode);
  line += powerText(block.power);
  line += indicatorText(block.indicators);
  line += ' ';
  line += levelBar(block.level);
  line += '\r';
  return line;
}

FittedLine fitStatusLine(std::string line, std::size_t columns, std::size_t drawnWidth) {
  const std::size_t width = line.size() - 2;  // between the carriage returns
  if (columns > 0 && width > columns) {
    // Short of the last column, where some terminals wrap at once.
    line.erase(columns, width - (columns - 1));
    return {std::move(line), columns - 1};
  }
  const std::size_t cover = columns > 0 ? std::min(drawnWidth, columns) : drawnWidth;
  // Padding goes before the closing CR.
  if (width < cover) line.insert(line.size() - 1, cover - width, ' ');
  return {std::move(line), width};
}
