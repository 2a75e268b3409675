// The big chrome ZENOLITH logo: letter outlines as polygons in a 10-unit-high design
// grid, filled at sample resolution and shaded as bevelled chrome.
#pragma once

#include <string_view>
#include <vector>

#include "canvas.hpp"

namespace paint {

struct Point {
  float x, y;
};

// One letter: filled where the nonzero winding number of its contours is not zero,
// so overlapping strokes join and reversed contours cut holes.
struct Glyph {
  float width = 0;
  std::vector<std::vector<Point>> contours;
};

inline constexpr float kGlyphHeight = 10.0f;

// Letters of the logo alphabet (Z E N O L I T H); throws for any other letter.
Glyph logo_glyph(char letter);
bool glyph_contains(const Glyph& glyph, Point p);

struct LogoLayout {
  float left = 0;   // pixel x of the word's left edge at the baseline
  float top = 0;    // pixel y of the cap line
  float scale = 1;  // pixels per design unit
  float slant = 0;  // italic shear, x units per unit of height
  float spacing = 1.1f;
};

// Width of the word in design units, without slant.
float word_width(std::string_view word, float spacing);

// Pixel position of a point given in design units of the whole word (x from the
// word's left edge, y down from the cap line), slant included.
Point logo_point(const LogoLayout& layout, float x, float y);

// Draws drop shadow, extrusion, dark rim and the chrome letters.
void draw_logo(Canvas& canvas, std::string_view word, const LogoLayout& layout);

}  // namespace paint
