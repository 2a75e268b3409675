// PNG files of displayed frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/door.h"
#include "platform/render/frame_render.h"
#include "platform/settings/settings.h"

// False when the file cannot be written whole: error (if given) says which file and why, and no
// unfinished file is left.
bool write_png_indexed(const std::string& path, int width, int height, const std::uint8_t* pixels,
                       const std::uint8_t palette_rgb8[768], std::string* error = nullptr);
bool write_png_rgb(const std::string& path, int width, int height, const std::uint32_t* pixels,
                   std::string* error = nullptr);

// frame-NNNNNN.png (and .json) of a displayed frame in the folder: indexed in mode 0x13, RGB in text
// mode; the JSON holds the mode, the cursor and, in text mode, the 80x25 cells.
bool write_frame_capture(const std::string& folder, const DisplayFrame& frame, std::string* error = nullptr);

// ZENOLITH_CAPTURE: the displayed frames the selection names, as files in folder (a consumer of
// the displayed frames). The first frame that cannot be written says so on standard error; such
// frames are left out. Nothing when folder is empty.
void capture_output_start(const std::string& folder, const FrameSelection& frames);
