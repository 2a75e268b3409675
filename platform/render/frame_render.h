// The picture a monitor shows for a displayed frame, as RGB pixels: what every host draws from.
// Needs no SDL and no libpng.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/door.h"

// 6-bit colour register component to 8 bits.
inline std::uint8_t dac_to_8bit(std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }
// Colour register reg of a frame's registers as 0xRRGGBB.
inline std::uint32_t register_rgb(const std::uint8_t* dac, int reg)
{
    const std::uint8_t* c = dac + 3 * reg;
    return static_cast<std::uint32_t>(dac_to_8bit(c[0])) << 16 | static_cast<std::uint32_t>(dac_to_8bit(c[1])) << 8 |
           dac_to_8bit(c[2]);
}

// What the monitor shows, as 0xRRGGBB pixels: 320x200 in mode 0x13, 720x400 (9x16 cells, with the
// blink and the cursor of the frame's number) in text mode.
void render_frame(const DisplayFrame& frame, std::vector<std::uint32_t>& pixels, int& width, int& height);

// Character blink: 16 frames shown, 16 hidden; the cursor: 8 shown, 8 hidden.
inline bool text_blink_shown(std::uint32_t frame_number) { return (frame_number / 16) % 2 == 0; }
inline bool text_cursor_shown(std::uint32_t frame_number) { return (frame_number / 8) % 2 == 0; }
// Text cells first..last-1 of a row into a 720x400 picture, as render_frame draws them.
void render_text_cells(const DisplayFrame& frame, int row, int first, int last, std::uint32_t* picture);
// The whole 720x400 text picture as colour register numbers, one byte a pixel.
void render_text_registers(const DisplayFrame& frame, std::uint8_t* picture);
