// Display primitives: the video mode, the text cursor, the vertical retrace, and the frame buffer.
#pragma once

#include <cstdint>

#include "platform/machine/devices/vga.h"

constexpr int screen_width = 320;
constexpr int screen_height = 200;
constexpr int screen_size = screen_width * screen_height;

// The frame buffer of mode 0x13: pixel (x, y) at y * 320 + x, one colour register number each.
inline std::uint8_t* const screen = vga_a000;

// 256 colour registers, red, green, blue, 0..63 each.
using Palette = std::uint8_t[768];

void set_video_mode(std::uint8_t mode);
void hide_cursor();
void restore_cursor();
// Returns when the display's next vertical retrace ends (the current one, if one is in progress).
void wait_vertical_retrace();

// Signed 16-bit arithmetic of the original: the value wraps, 32767 + 1 gives -32768.
inline std::int16_t wrap16(int value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }
