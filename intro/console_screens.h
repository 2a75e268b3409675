// Everything the intro writes on the text screen: the ANSI title, the two lines of the sound
// detection and the credits.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The output device found at start-up (set by the sequence): 7 Sound Blaster, 0 PC speaker.
extern std::uint16_t sound_device;

// The title: 50 lines in code page 437 for the console device, each written with CR LF after it.
// Line 1 sets up (column 1, black background), lines 2..43 draw screen rows 2..9, line 44 leaves
// row 10 empty, lines 45..50 draw the PRODUCTIONS rule on row 11. Made at build time from
// assets/title/korvanex.art by tools/title_table.
constexpr int title_line_count = 50;
extern const std::array<std::string_view, title_line_count> title_lines;

// The picture of screen rows 2..9 the art lines draw, columns 2..79: two lines of half cells per
// screen row, top half first. '.' black, 'd' dark grey, 'l' light grey, 'W' white.
constexpr int title_art_rows = 8;
constexpr int title_art_columns = 78;
extern const std::array<std::string_view, 2 * title_art_rows> title_art;

// Clears the screen and writes the title through the console device.
void show_title();
// "SoundBlaster Autodetection..." on row 14, white.
void show_detection_heading();
// The line for sound_device on row 16.
void show_detection_result();
// The three lines of credits at the top of the screen.
void show_credits();
