// PNG files of displayed frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/backend.h"
#include "platform/host/frame_render.h"

bool write_png_indexed(const std::string& path, int width, int height, const std::uint8_t* pixels,
                       const std::uint8_t palette_rgb8[768]);
bool write_png_rgb(const std::string& path, int width, int height, const std::uint32_t* pixels);

// frame-NNNNNN.png (and .json) of a displayed frame in the folder: indexed in mode 0x13, RGB in text
// mode; the JSON holds the mode, the cursor and, in text mode, the 80x25 cells.
bool write_frame_capture(const std::string& folder, const DisplayFrame& frame);
