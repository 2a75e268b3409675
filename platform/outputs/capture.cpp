/*
 * Turns displayed frames into files: a PNG of the picture and a JSON description beside it. The
 * two public PNG writers only prepare row pointers and colours; one shared routine opens the file,
 * drives libpng and passes the result to a common finishing step, which the JSON uses too.
 * Failures travel back as false plus a text built from errno, so errno is kept across the clean-up
 * calls. A single consumer object receives the displayed frames, writes those in its selection and
 * reports the first failure.
 */
#include "platform/outputs/capture.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/machine/dos/host_files.h"

namespace {

// Remove a file this write made and could not finish (the one it opened, not another of that name).
void remove_unfinished(std::FILE* file, const std::string& path) { remove_if_ours(fileno(file), path.c_str()); }

// The reason a file failed, for the caller's message: its name and errnum's text.
void set_error(std::string* error, const std::string& path, int errnum)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept;
    // "out/a.png" has its slash at 3 and gives "a.png".
    if (error) *error = path.substr(path.rfind('/') + 1) + ": " + std::strerror(errnum);
}

// Close a file that was written, the unwritten rest flushed; on failure the reason, the file removed.
bool finish_file(std::FILE* file, const std::string& path, bool written, std::string* error)
{
    // Flushing first brings out a full disk while the file is still open, since the removal below
    // needs its descriptor.
    if (written && std::fflush(file) != 0) written = false;
    // Saved here because the removal and fclose can both overwrite errno.
    const int flushed_errno = errno;
    if (!written) remove_unfinished(file, path);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) set_error(error, path, written ? errno : flushed_errno);
    return written && closed;
}

// libpng's complaints end the write here and say nothing: the caller gives one message.
struct PngFailure {
    std::string message;
    int error = 0;   // errno when libpng gave up
};

// libpng requires that its error handler never returns, so this jumps back to the setjmp in
// png_written. The error pointer is the PngFailure that write_png gave when it created the struct.
[[noreturn]] void png_failed(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    failure->message = message;
    failure->error = errno;
    png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing warnings itself.
void png_warned(png_structp, png_const_charp) {}

// The whole image through libpng; false when libpng gave up.
bool png_written(png_structp png, png_infop info, std::FILE* file, int width, int height, int colour_type,
                 const png_color* palette, const std::vector<png_bytep>& rows)
{
    // setjmp gives 0 at first and 1 when png_failed jumps back. This function has no locals with
    // destructors for the jump to skip; the rows and the failure record belong to its callers.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes the chunks that precede the
    // image.
    if (palette) png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    return true;
}

// Expects one pointer for each of the height rows, with 8-bit samples: width bytes a row for
// indexed colour, 3 * width for RGB. The rows are borrowed until it returns.
bool write_png(const std::string& path, int width, int height, int colour_type, const png_color* palette,
               const std::vector<png_bytep>& rows, std::string* error)
{
    std::FILE* file = open_host_output(path.c_str(), FileNaming::platform);
    if (!file) {
        set_error(error, path, errno);
        return false;
    }
    PngFailure failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool written = png && info && png_written(png, info, file, width, height, colour_type, palette, rows);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    // Destroying the structs may change errno, so libpng's value is put back for finish_file to
    // report.
    if (!written && failure.error) errno = failure.error;
    return finish_file(file, path, written, error);
}

} // namespace

bool write_png_indexed(const std::string& path, int width, int height, const std::uint8_t* pixels,
                       const std::uint8_t palette_rgb8[768], std::string* error)
{
    png_color palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {palette_rgb8[3 * i], palette_rgb8[3 * i + 1], palette_rgb8[3 * i + 2]};
    std::vector<png_bytep> rows(height);
    // Rows are packed with no padding: with a width of 320, row 2 starts at byte 640. The cast
    // only suits libpng's pointer type.
    for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + y * width);
    return write_png(path, width, height, PNG_COLOR_TYPE_PALETTE, palette, rows, error);
}

bool write_png_rgb(const std::string& path, int width, int height, const std::uint32_t* pixels, std::string* error)
{
    std::vector<png_byte> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int i = 0; i < width * height; ++i) {
        // The casts keep the low 8 bits, so 0x00123456 becomes the bytes 0x12, 0x34, 0x56 and the
        // top byte is dropped.
        rgb[3 * i] = static_cast<png_byte>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<png_byte>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<png_byte>(pixels[i]);
    }
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = &rgb[static_cast<std::size_t>(y) * width * 3];
    return write_png(path, width, height, PNG_COLOR_TYPE_RGB, nullptr, rows, error);
}

bool write_frame_capture(const std::string& folder, const DisplayFrame& f, std::string* error)
{
    char name[32];
    // Six digits are a minimum: frame 42 gives "/frame-000042", and a number above 999999 simply
    // takes more.
    std::snprintf(name, sizeof name, "/frame-%06u", f.number);
    const std::string base = folder + name;
    bool ok;
    if (f.mode == 0x13) {
        std::uint8_t palette[768];
        for (int i = 0; i < 768; ++i) palette[i] = dac_to_8bit(f.dac[i]);
        ok = write_png_indexed(base + ".png", 320, 200, f.graphics, palette, error);
    } else {
        std::vector<std::uint32_t> pixels;
        int w, h;
        render_frame(f, pixels, w, h);
        ok = write_png_rgb(base + ".png", w, h, pixels.data(), error);
    }
    // The frame counts the cursor's column and row from 0, the JSON from 1; start and end are
    // written unchanged.
    std::string json = "{\"frame\": " + std::to_string(f.number) + ", \"mode\": " + std::to_string(f.mode) +
                       ", \"cursor\": {\"column\": " + std::to_string(f.cursor_column + 1) +
                       ", \"row\": " + std::to_string(f.cursor_row + 1) + ", \"start\": " +
                       std::to_string(f.cursor_start) + ", \"end\": " + std::to_string(f.cursor_end) + "}";
    if (f.mode != 0x13) {
        json += ", \"cells\": [";
        for (int row = 0; row < 25; ++row) {
            json += row ? ",\n  [" : "\n  [";
            for (int column = 0; column < 80; ++column) {
                // Each cell is two bytes, in rows of 80: row 1, column 2 is at 2 * (80 + 2) = 164
                // and 165.
                const int i = 2 * (row * 80 + column);
                json += (column ? ", [" : "[") + std::to_string(f.text[i]) + ", " + std::to_string(f.text[i + 1]) + "]";
            }
            json += "]";
        }
        json += "]";
    }
    json += "}\n";
    // When the PNG failed, error is already filled in and no JSON file is opened.
    if (!ok) return false;
    const std::string json_path = base + ".json";
    std::FILE* out = open_host_output(json_path.c_str(), FileNaming::platform);
    if (!out) {
        set_error(error, json_path, errno);
        return false;
    }
    // The fwrite runs before finish_file is entered, and a short count is treated as a failed
    // write.
    if (finish_file(out, json_path, std::fwrite(json.data(), 1, json.size(), out) == json.size(), error)) return true;
    unlink((base + ".png").c_str());   // a frame is both files or neither
    return false;
}

namespace {

class FrameCapture : public FrameConsumer {
public:
    void start(const std::string& folder, const FrameSelection& frames)
    {
        folder_ = folder;
        frames_ = frames;
        failed_ = false;
    }
    bool wants_frames() const override { return true; }
    void take_frame(const DisplayFrame& frame) override
    {
        std::string error;
        // The order matters: frames outside the selection cost no file work, and failed_ comes
        // last so that it silences only the message while later frames are still tried.
        if (frames_.contains(frame.number) && !write_frame_capture(folder_, frame, &error) && !failed_) {
            // One line for the first frame that failed (a full disk fails every one after it).
            failed_ = true;
            std::fprintf(stderr, "ZENOLITH_CAPTURE: cannot write frames into %s (%s); such frames are left out\n",
                         printable(folder_).c_str(), printable(error).c_str());
        }
    }

private:
    std::string folder_;
    FrameSelection frames_;
    bool failed_ = false;
};

// Registered by its address, so it has static storage rather than living in the start function.
FrameCapture capture;

} // namespace

void capture_output_start(const std::string& folder, const FrameSelection& frames)
{
    if (folder.empty()) return;
    // The folder and selection are set before registration, so the first frame delivered already
    // finds them.
    capture.start(folder, frames);
    add_frame_consumer(&capture);
}
