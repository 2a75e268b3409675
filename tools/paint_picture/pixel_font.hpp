// A small 5x7 pixel font for the credit and subtitle lines, drawn crisp at whole
// pixels (scaled by an integer) with a copper gradient and a hard shadow.
#pragma once

#include <string_view>

#include "canvas.hpp"

namespace paint {

inline constexpr int kFontW = 5;
inline constexpr int kFontH = 7;

// Row bits of a glyph, bit 4 the leftmost column; unknown characters are blank.
const unsigned char* font_rows(char ch);

// Width in pixels of a text line: glyphs plus one pixel (times scale) between them.
int text_width(std::string_view text, int scale_x, int gap);

struct TextStyle {
  int scale_x = 1;
  int scale_y = 1;
  int gap = 1;       // pixels between glyphs (before scaling)
  Rgb top;           // colour of the top glyph row
  Rgb bottom;        // colour of the bottom glyph row
  Rgb shadow;
};

// Draws the text with its top-left corner at pixel (x, y).
void draw_text(Canvas& canvas, int x, int y, std::string_view text, const TextStyle& style);

}  // namespace paint
