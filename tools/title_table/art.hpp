// The title's art file: 16 lines of 78 half-cell shades, two lines a screen row.
#pragma once

#include <array>
#include <string>

#include "rules.hpp"

namespace title {

enum Shade { black, dark_grey, light_grey, white };

struct Art {
    std::array<std::string, 2 * art_rows> lines;  // each art_columns characters of ".dlW"
};

Shade shade_of(char c);

// Reads and checks an art file; throws std::runtime_error naming the file and line.
Art read_art(const std::string& path);

} // namespace title
