// Palette choice and colour mapping for the title picture.
//
// Index 0 is the sky (the star field shows through it), 1..20 belong to the stars and
// the intro at run time, and the picture itself may use 21..255. The 235 free colours
// are chosen from the painted true-colour picture by variance-splitting median cut and
// refined with a few k-means rounds; every palette component is a 6-bit VGA level
// stored as level * 4.
#pragma once

#include <cstdint>
#include <vector>

#include "canvas.hpp"
#include "pcx.hpp"

namespace paint {

inline constexpr int kSkyIndex = 0;
inline constexpr int kFirstPictureIndex = 21;

struct IndexedPicture {
  std::vector<std::uint8_t> pixels;  // kWidth * kHeight indices
  PcxPalette palette;
};

// Pixels covered less than sky_threshold by foreground stay sky (index 0).
IndexedPicture quantize(const PixelImage& image, float sky_threshold);

}  // namespace paint
