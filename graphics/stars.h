// The star field: 105 stars drifting right to left behind the picture's foreground.
#pragma once

#include <cstdint>

struct Star {
    std::int16_t x;       // column 0..319
    std::int16_t y;       // the star lies on row y - 1
    std::uint8_t speed;   // pixels to the left per frame, 1..5
    std::uint8_t colour;  // palette index 1..19
};

constexpr int star_count = 105;
// Pixels below this index are background; the stars pass behind the others.
constexpr std::uint8_t first_foreground_index = 20;

// Stars 1..105 are elements 0..104.
extern Star stars[star_count];
// The x each star had when draw_stars last processed it.
extern std::uint16_t star_prev_x[star_count];

void init_stars();
void set_star_colours();
void draw_stars();
void move_stars();
