/*
 * Builds the file in one byte vector: a zeroed 128-byte header with fields patched in by offset,
 * then the packed rows, then the marker and palette. encode_pcx checks the sizes first, so each
 * row it slices off for encode_pcx_row lies inside the pixels.
 */
#include "pcx.hpp"

#include <stdexcept>

namespace paint {
namespace {

// Low byte first; both bytes must already exist, since nothing is appended here.
void put16(std::vector<std::uint8_t>& out, std::size_t at, int value) {
  out[at] = static_cast<std::uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

void encode_pcx_row(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
  std::size_t i = 0;
  while (i < row.size()) {
    const std::uint8_t value = row[i];
    // The count has six bits, so 100 bytes of 5 split into runs of 63 and 37: FF 05 E5 05.
    std::size_t run = 1;
    while (i + run < row.size() && run < 63 && row[i + run] == value) ++run;
    // A lone 0xC5 would read as a count, so it goes out as C1 C5.
    if (run > 1 || value >= 0xC0) out.push_back(static_cast<std::uint8_t>(0xC0 | run));
    out.push_back(value);
    i += run;
  }
}

std::vector<std::uint8_t> encode_pcx(int width, int height, std::span<const std::uint8_t> pixels,
                                     const PcxPalette& palette) {
  if (width <= 0 || height <= 0 || width % 2 != 0 || width > 0xFFFF || height > 0xFFFF ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw std::invalid_argument("encode_pcx: bad picture size");
  }
  std::vector<std::uint8_t> out(128, 0);
  out[0] = 0x0A;  // ZSoft
  out[1] = 5;     // version 3.0 with 256-colour palette
  out[2] = 1;     // run-length encoding
  out[3] = 8;     // bits per pixel and plane
  put16(out, 4, 0);
  put16(out, 6, 0);
  // The window's corners are inclusive: width 320 is stored as 319, bytes 3F 01.
  put16(out, 8, width - 1);
  put16(out, 10, height - 1);
  put16(out, 12, width);   // horizontal resolution (informational)
  put16(out, 14, height);  // vertical resolution (informational)
  out[65] = 1;             // planes
  put16(out, 66, width);   // bytes per line
  put16(out, 68, 1);       // palette is colour
  for (int y = 0; y < height; ++y) {
    encode_pcx_row(pixels.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                                  static_cast<std::size_t>(width)),
                   out);
  }
  out.push_back(12);
  out.insert(out.end(), palette.begin(), palette.end());
  return out;
}

}  // namespace paint
