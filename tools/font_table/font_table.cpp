// Turns a PSF1 console font (as shipped by console-data, already unpacked) into a C++ table.
// Usage: font_table FONT.psf NAME OUTPUT.cpp
// The table holds 256 glyphs of the font's height, one byte per glyph row, bit 7 leftmost.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: font_table FONT.psf NAME OUTPUT.cpp\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> psf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (psf.size() < 4 || psf[0] != 0x36 || psf[1] != 0x04) {
        std::cerr << "font_table: " << argv[1] << " is not a PSF1 font\n";
        return 1;
    }
    const unsigned height = psf[3];
    const std::size_t glyph_bytes = 256u * height;
    if (height == 0 || psf.size() < 4 + glyph_bytes) {
        std::cerr << "font_table: " << argv[1] << " is truncated\n";
        return 1;
    }
    std::ofstream out(argv[3]);
    out << "// Generated from " << argv[1] << " by font_table; do not edit.\n"
        << "#include <cstdint>\n"
        << "extern const std::uint8_t " << argv[2] << "[" << glyph_bytes << "];\n"
        << "const std::uint8_t " << argv[2] << "[" << glyph_bytes << "] = {\n";
    for (std::size_t i = 0; i < glyph_bytes; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", psf[4 + i]);
        out << hex << ((i % height == height - 1) ? "\n" : "");
    }
    out << "};\n";
    if (!out) {
        std::cerr << "font_table: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
