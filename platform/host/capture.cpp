/*
 * Writes a displayed frame as a PNG with a JSON file beside it. The frame's mode picks the path:
 * mode 0x13 keeps its palette indices, other modes are first rendered to packed RGB pixels. Both
 * end in one libpng writer that takes row pointers into the caller's pixels, so those must outlive
 * the call. Failures come back as false, and a file already begun is not removed.
 */
#include "platform/host/capture.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "platform/host/host_files.h"

namespace {

// Frees whatever was acquired at any early return; the libpng state goes before the file it writes
// to.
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
    out.file = open_host_output(path.c_str(), FileNaming::platform);
    if (!out.file) return false;
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!out.png) return false;
    out.info = png_create_info_struct(out.png);
    if (!out.info) return false;
    // libpng reports an error by jumping back here, which then returns false. The row pointers and
    // palette belong to the callers, so the jump skips no cleanup of theirs.
    if (setjmp(png_jmpbuf(out.png))) return false;
    png_init_io(out.png, out.file);
    png_set_compression_level(out.png, 3);
    png_set_IHDR(out.png, out.info, width, height, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette must be set before png_write_info, which writes it out; RGB images pass null.
    if (palette) png_set_PLTE(out.png, out.info, palette, 256);
    png_write_info(out.png, out.info);
    png_write_image(out.png, const_cast<png_bytepp>(rows.data()));
    png_write_end(out.png, nullptr);
    return true;
}

} // namespace

bool write_png_indexed(const std::string& path, int width, int height, const std::uint8_t* pixels,
                       const std::uint8_t palette_rgb8[768])
{
    png_color palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {palette_rgb8[3 * i], palette_rgb8[3 * i + 1], palette_rgb8[3 * i + 2]};
    std::vector<png_bytep> rows(height);
    // One byte per pixel, rows without padding. libpng wants non-const rows but only reads them
    // here.
    for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + y * width);
    return write_png(path, width, height, PNG_COLOR_TYPE_PALETTE, palette, rows);
}

bool write_png_rgb(const std::string& path, int width, int height, const std::uint32_t* pixels)
{
    std::vector<png_byte> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int i = 0; i < width * height; ++i) {
        // Red is in bits 16-23, so 0x00FF8040 gives bytes 255, 128, 64; the top byte is dropped.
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
    // Frame 42 gives /frame-000042; beyond six digits the name just grows, and still fits the
    // buffer.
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
                // Two bytes per cell: row 1, column 2 starts at 2 * (80 + 2) = 164.
                const int i = 2 * (row * 80 + column);
                json += (column ? ", [" : "[") + std::to_string(f.text[i]) + ", " + std::to_string(f.text[i + 1]) + "]";
            }
            json += "]";
        }
        json += "]";
    }
    json += "}\n";
    std::FILE* out = open_host_output((base + ".json").c_str(), FileNaming::platform);
    if (!out) return false;
    // ok stands last so the JSON is still written when the PNG failed; likewise fclose runs first
    // below, so the file is closed either way and a failed final flush counts.
    ok = std::fwrite(json.data(), 1, json.size(), out) == json.size() && ok;
    return std::fclose(out) == 0 && ok;
}
