// ZSoft PCX writer: version 5, run-length encoded, 8 bits per pixel, one plane,
// followed by the 256-colour palette behind the marker byte 12.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace paint {

// 256 entries of R, G, B, each 0..255 as stored in the file.
using PcxPalette = std::array<std::uint8_t, 768>;

// Encodes width x height colour indices (row by row) into a complete PCX file.
// Runs never cross a row end; width must be even (PCX lines are word aligned).
std::vector<std::uint8_t> encode_pcx(int width, int height, std::span<const std::uint8_t> pixels,
                                     const PcxPalette& palette);

// Run-length encodes one row the PCX way: a run of 2..63 or a single byte >= 0xC0
// becomes 0xC0|n followed by the byte; any other single byte is written as is.
void encode_pcx_row(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);

}  // namespace paint
