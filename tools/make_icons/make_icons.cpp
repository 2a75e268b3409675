// make_icons PICTURE.PCX ICON_DIR WINDOW_ICON.cpp: the intro's icons, made from its picture.
// A square around the ringed planet is scaled by area averaging to each icon size and written as
// ICON_DIR/NxN/apps/zenolith.png (the hicolor theme's layout); the 64x64 one also becomes a C++
// table for the window's icon. Colours are those a VGA shows for the palette (6 bits a component).
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The square taken from the 320x200 picture: the planet with its ring, above the grid.
constexpr int crop_x = 108, crop_y = 92, crop_size = 104;
constexpr int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};
constexpr int window_icon_size = 64;

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
};

// An 8-bit, one-plane, run-length coded PCX with its 256-colour palette at the end.
Picture read_pcx(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && !in) throw std::runtime_error("cannot read " + path);
    if (file.size() < 128 + 769 || file[0] != 0x0A || file[2] != 1 || file[3] != 8 || file[65] != 1)
        throw std::runtime_error(path + " is not an 8-bit run-length coded PCX");
    auto word = [&](std::size_t at) { return file[at] | (file[at + 1] << 8); };
    Picture picture;
    picture.width = word(8) - word(4) + 1;
    picture.height = word(10) - word(6) + 1;
    const int line_bytes = word(66);
    const std::size_t palette_at = file.size() - 768;
    if (picture.width <= 0 || picture.height <= 0 || line_bytes < picture.width || file[palette_at - 1] != 12)
        throw std::runtime_error(path + ": bad size or no palette");

    std::vector<std::uint8_t> indices(static_cast<std::size_t>(line_bytes) * picture.height);
    std::size_t at = 128, out = 0;
    while (out < indices.size()) {
        if (at >= palette_at - 1) throw std::runtime_error(path + ": picture data ends early");
        std::uint8_t value = file[at++];
        std::size_t count = 1;
        if ((value & 0xC0) == 0xC0) {
            count = value & 0x3F;
            if (at >= palette_at - 1) throw std::runtime_error(path + ": picture data ends early");
            value = file[at++];
        }
        for (; count > 0 && out < indices.size(); --count) indices[out++] = value;
    }

    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int v6 = file[palette_at + indices[static_cast<std::size_t>(y) * line_bytes + x] * 3 + c] >> 2;
                picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3 + c] =
                    static_cast<std::uint8_t>((v6 << 2) | (v6 >> 4));
            }
    return picture;
}

// The crop scaled to size x size: each output pixel the average of the source area it covers, so
// smaller icons keep the picture's detail and larger ones show its pixels as even blocks.
std::vector<std::uint8_t> scale_crop(const Picture& picture, int size)
{
    if (crop_x + crop_size > picture.width || crop_y + crop_size > picture.height)
        throw std::runtime_error("the picture is smaller than the icon's square");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 3);
    const double step = static_cast<double>(crop_size) / size;
    // The source pixels first..last under output pixel i, and how much of the first and last it covers.
    auto span = [&](int i, double& weight_first, double& weight_last, int& first, int& last) {
        const double from = i * step, to = (i + 1) * step;
        first = static_cast<int>(from);
        last = std::min(static_cast<int>(to - 1e-9), crop_size - 1);
        weight_first = (first == last) ? to - from : first + 1 - from;
        weight_last = (first == last) ? 0 : to - last;
    };
    for (int y = 0; y < size; ++y) {
        double wy0, wy1;
        int y0, y1;
        span(y, wy0, wy1, y0, y1);
        for (int x = 0; x < size; ++x) {
            double wx0, wx1;
            int x0, x1;
            span(x, wx0, wx1, x0, x1);
            double sum[3] = {0, 0, 0}, total = 0;
            for (int sy = y0; sy <= y1; ++sy) {
                const double wy = sy == y0 ? wy0 : (sy == y1 ? wy1 : 1.0);
                for (int sx = x0; sx <= x1; ++sx) {
                    const double w = wy * (sx == x0 ? wx0 : (sx == x1 ? wx1 : 1.0));
                    const std::uint8_t* p =
                        &picture.rgb[(static_cast<std::size_t>(crop_y + sy) * picture.width + crop_x + sx) * 3];
                    for (int c = 0; c < 3; ++c) sum[c] += w * p[c];
                    total += w;
                }
            }
            for (int c = 0; c < 3; ++c)
                out[(static_cast<std::size_t>(y) * size + x) * 3 + c] = static_cast<std::uint8_t>(sum[c] / total + 0.5);
        }
    }
    return out;
}

void write_png(const std::filesystem::path& path, int size, const std::vector<std::uint8_t>& rgb)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(file);
        throw std::runtime_error("cannot write " + path.string());
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y)
        png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<std::size_t>(y) * size * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path.string());
}

void write_window_icon(const std::string& path, const std::vector<std::uint8_t>& rgb)
{
    std::ofstream out(path, std::ios::trunc);
    out << "// Made by tools/make_icons from the picture: the window's icon, " << window_icon_size << "x"
        << window_icon_size << " RGB.\n#include \"platform/desktop/window_icon.h\"\n\n"
        << "const std::uint8_t window_icon_rgb[window_icon_size * window_icon_size * 3] = {";
    for (std::size_t i = 0; i < rgb.size(); ++i) out << (i % 24 ? "" : "\n    ") << int(rgb[i]) << ',';
    out << "\n};\n";
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PICTURE.PCX ICON_DIR WINDOW_ICON.cpp\n", argv[0]);
        return 2;
    }
    try {
        const Picture picture = read_pcx(argv[1]);
        for (const int size : icon_sizes) {
            const std::filesystem::path dir =
                std::filesystem::path(argv[2]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
            std::filesystem::create_directories(dir);
            const auto rgb = scale_crop(picture, size);
            write_png(dir / "zenolith.png", size, rgb);
            if (size == window_icon_size) write_window_icon(argv[3], rgb);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_icons: %s\n", e.what());
        return 1;
    }
    return 0;
}
