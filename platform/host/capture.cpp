#include "platform/host/capture.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "platform/trace.h"
#include "platform/vga.h"

extern const std::uint8_t text_font_8x16[256 * 16];

namespace {

// Character blink: 16 frames shown, 16 hidden; the cursor: 8 shown, 8 hidden.
bool blink_on(std::uint32_t frame) { return (frame / 16) % 2 == 0; }
bool cursor_on(std::uint32_t frame) { return (frame / 8) % 2 == 0; }

std::uint32_t register_rgb(const DisplayFrame& f, int reg)
{
    const std::uint8_t* c = f.dac + 3 * reg;
    return static_cast<std::uint32_t>(dac_to_8bit(c[0])) << 16 | static_cast<std::uint32_t>(dac_to_8bit(c[1])) << 8 |
           dac_to_8bit(c[2]);
}

// Scan lines of the cursor within the 16-line cell, from the shape set through the BIOS: values of
// an 8-line cell are scaled to 16 lines as the VGA BIOS's cursor emulation does.
bool cursor_lines(const DisplayFrame& f, int& first, int& last)
{
    if (f.cursor_start & 0x20) return false;
    int start = f.cursor_start & 0x1f, end = f.cursor_end & 0x1f;
    if (start <= 7 && end <= 7) {
        if (start == end) {
            start = end = 2 * end;
        } else {
            start = 2 * start + 1;
            end = 2 * end;
        }
    }
    if (start > end || start > 15) return false;
    first = start;
    last = end > 15 ? 15 : end;
    return true;
}

struct PngFile {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile()
    {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (file) std::fclose(file);
    }
};

bool write_png(const std::string& path, int width, int height, int colour_type, const png_color* palette,
               const std::vector<png_bytep>& rows)
{
    PngFile out;
    out.file = std::fopen(path.c_str(), "wb");
    if (!out.file) return false;
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!out.png) return false;
    out.info = png_create_info_struct(out.png);
    if (!out.info) return false;
    if (setjmp(png_jmpbuf(out.png))) return false;
    png_init_io(out.png, out.file);
    png_set_compression_level(out.png, 3);
    png_set_IHDR(out.png, out.info, width, height, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette) png_set_PLTE(out.png, out.info, palette, 256);
    png_write_info(out.png, out.info);
    png_write_image(out.png, const_cast<png_bytepp>(rows.data()));
    png_write_end(out.png, nullptr);
    return true;
}

} // namespace

void render_frame(const DisplayFrame& f, std::vector<std::uint32_t>& pixels, int& width, int& height)
{
    if (f.mode == 0x13) {
        width = 320;
        height = 200;
        pixels.resize(64000);
        std::uint32_t colours[256];
        for (int i = 0; i < 256; ++i) colours[i] = register_rgb(f, i);
        for (int i = 0; i < 64000; ++i) pixels[i] = colours[f.graphics[i]];
        return;
    }
    width = 720;
    height = 400;
    pixels.resize(720 * 400);
    std::uint32_t colours[16];
    for (int c = 0; c < 16; ++c) colours[c] = register_rgb(f, vga_text_colour_register(c));
    int cursor_first = 0, cursor_last = -1;
    const bool show_cursor = cursor_on(f.number) && cursor_lines(f, cursor_first, cursor_last);
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            const std::uint8_t ch = f.text[2 * (row * 80 + column)];
            const std::uint8_t attr = f.text[2 * (row * 80 + column) + 1];
            const std::uint32_t fg = colours[attr & 15], bg = colours[(attr >> 4) & 7];
            const bool hidden = (attr & 0x80) && !blink_on(f.number);
            const bool line_graphics = ch >= 0xc0 && ch <= 0xdf;
            const bool cursor_here = show_cursor && row == f.cursor_row && column == f.cursor_column;
            for (int y = 0; y < 16; ++y) {
                std::uint32_t* out = &pixels[(row * 16 + y) * 720 + column * 9];
                const std::uint8_t bits = hidden ? 0 : text_font_8x16[ch * 16 + y];
                for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
                out[8] = line_graphics && (bits & 1) ? fg : bg;
                if (cursor_here && y >= cursor_first && y <= cursor_last)
                    for (int x = 0; x < 8; ++x) out[x] = fg;
            }
        }
}

bool write_png_indexed(const std::string& path, int width, int height, const std::uint8_t* pixels,
                       const std::uint8_t palette_rgb8[768])
{
    png_color palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {palette_rgb8[3 * i], palette_rgb8[3 * i + 1], palette_rgb8[3 * i + 2]};
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + y * width);
    return write_png(path, width, height, PNG_COLOR_TYPE_PALETTE, palette, rows);
}

bool write_png_rgb(const std::string& path, int width, int height, const std::uint32_t* pixels)
{
    std::vector<png_byte> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int i = 0; i < width * height; ++i) {
        rgb[3 * i] = static_cast<png_byte>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<png_byte>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<png_byte>(pixels[i]);
    }
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = &rgb[static_cast<std::size_t>(y) * width * 3];
    return write_png(path, width, height, PNG_COLOR_TYPE_RGB, nullptr, rows);
}

bool write_frame_capture(const std::string& folder, const DisplayFrame& f)
{
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06u", f.number);
    const std::string base = folder + name;
    bool ok;
    if (f.mode == 0x13) {
        std::uint8_t palette[768];
        for (int i = 0; i < 768; ++i) palette[i] = dac_to_8bit(f.dac[i]);
        ok = write_png_indexed(base + ".png", 320, 200, f.graphics, palette);
    } else {
        std::vector<std::uint32_t> pixels;
        int w, h;
        render_frame(f, pixels, w, h);
        ok = write_png_rgb(base + ".png", w, h, pixels.data());
    }
    std::string json = "{\"frame\": " + std::to_string(f.number) + ", \"mode\": " + std::to_string(f.mode) +
                       ", \"cursor\": {\"column\": " + std::to_string(f.cursor_column + 1) +
                       ", \"row\": " + std::to_string(f.cursor_row + 1) + ", \"start\": " +
                       std::to_string(f.cursor_start) + ", \"end\": " + std::to_string(f.cursor_end) + "}";
    if (f.mode != 0x13) {
        json += ", \"cells\": [";
        for (int row = 0; row < 25; ++row) {
            json += row ? ",\n  [" : "\n  [";
            for (int column = 0; column < 80; ++column) {
                const int i = 2 * (row * 80 + column);
                json += (column ? ", [" : "[") + std::to_string(f.text[i]) + ", " + std::to_string(f.text[i + 1]) + "]";
            }
            json += "]";
        }
        json += "]";
    }
    json += "}\n";
    std::FILE* out = std::fopen((base + ".json").c_str(), "w");
    if (!out) return false;
    ok = std::fwrite(json.data(), 1, json.size(), out) == json.size() && ok;
    return std::fclose(out) == 0 && ok;
}
