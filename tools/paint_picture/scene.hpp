// The whole title picture: sky with a ringed planet, a glowing horizon, a voxel
// mountain range over a perspective grid floor, the chrome logo and the text lines.
#pragma once

#include <cstdint>
#include <vector>

#include "palette.hpp"

namespace paint {

// Paints the picture in true colour and reduces it to the intro's palette layout.
IndexedPicture paint_title_picture();

// The finished ZENOLITH.DAT bytes.
std::vector<std::uint8_t> paint_title_pcx();

}  // namespace paint
