// The scroller: a line of text moving right to left through rows 191..198, a pixel per step.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// A text of up to 225 characters; the positions past its length hold code 0.
struct ScrollText {
    std::uint8_t length;
    std::array<char, 225> chars;
};

constexpr ScrollText make_scroll_text(std::string_view text)
{
    ScrollText t{static_cast<std::uint8_t>(text.size()), {}};
    for (std::size_t i = 0; i < text.size() && i < t.chars.size(); ++i) t.chars[i] = text[i];
    return t;
}

extern const ScrollText scroll_text_1;
extern const ScrollText scroll_text_2;

constexpr int scroll_columns = 3600;
constexpr int scroll_band_top = 191;
constexpr int scroll_last_column = 3591;   // scroll_column stays within 0..3591

// 3600 columns of 8 palette indices, top row first.
extern std::uint8_t scroll_bitmap[scroll_columns * 8];
extern std::int16_t scroll_column;

// The palette index of a set glyph pixel at glyph column a, glyph row r (both 1..8).
std::uint8_t scroll_ramp_index(int a, int r);

void prerender_scroll_text();
void scroll_step();
