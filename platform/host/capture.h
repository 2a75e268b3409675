// Pictures of displayed frames: the RGB rendering a monitor shows, and PNG files of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/backend.h"

// 6-bit colour register component to 8 bits.
inline std::uint8_t dac_to_8bit(std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// What the monitor shows, as 0xRRGGBB pixels: 320x200 in mode 0x13, 720x400 (9x16 cells) in text mode.
void render_frame(const DisplayFrame& frame, std::vector<std::uint32_t>& pixels, int& width, int& height);

bool write_png_indexed(const std::string& path, int width, int height, const std::uint8_t* pixels,
                       const std::uint8_t palette_rgb8[768]);
bool write_png_rgb(const std::string& path, int width, int height, const std::uint32_t* pixels);

// frame-NNNNNN.png (and .json) of a displayed frame in the folder: indexed in mode 0x13, RGB in text
// mode; the JSON holds the mode, the cursor and, in text mode, the 80x25 cells.
bool write_frame_capture(const std::string& folder, const DisplayFrame& frame);
