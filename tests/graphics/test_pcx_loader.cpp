// The PCX picture loader: palette, run-length decoding into the frame buffer, and its error ends.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "graphics/display.h"
#include "graphics/pcx_loader.h"
#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/devices/vga.h"
#include "tests/support/virtual_pc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t untouched = 0xee;  // what the display memory holds before a load

Bytes pcx_header()
{
    Bytes h(128, 0);
    h[0] = 0x0a;  // manufacturer
    h[1] = 5;     // version
    h[2] = 1;     // run-length coding
    h[3] = 8;     // bits per pixel
    h[8] = 319 & 0xff, h[9] = 319 >> 8;   // x max
    h[10] = 199, h[11] = 0;               // y max
    h[65] = 1;                            // planes
    h[66] = 320 & 0xff, h[67] = 320 >> 8; // bytes per line
    h[68] = 1;                            // colour palette
    return h;
}

// Each row coded on its own, runs of up to 63, colours of 192 and more as runs of one.
Bytes encode_rows(const Bytes& pixels)
{
    Bytes out;
    for (int y = 0; y < screen_height; ++y) {
        const std::uint8_t* row = pixels.data() + y * screen_width;
        for (int x = 0; x < screen_width;) {
            int n = 1;
            while (x + n < screen_width && n < 63 && row[x + n] == row[x]) ++n;
            if (n > 1 || row[x] >= 0xc0) out.push_back(static_cast<std::uint8_t>(0xc0 | n));
            out.push_back(row[x]);
            x += n;
        }
    }
    return out;
}

// Coded data for count pixels of one colour.
Bytes runs(int count, std::uint8_t colour)
{
    Bytes out;
    for (; count > 0; count -= 63) {
        out.push_back(static_cast<std::uint8_t>(0xc0 | (count < 63 ? count : 63)));
        out.push_back(colour);
    }
    return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// 768 bytes, colour 255 included, with components from 0 to 255.
Bytes test_palette()
{
    Bytes p(768);
    for (int k = 0; k < 768; ++k) p[k] = static_cast<std::uint8_t>(k * 37 + 11);
    p[765] = 255, p[766] = 130, p[767] = 7;
    return p;
}

Bytes shifted(const Bytes& palette)
{
    Bytes out(palette);
    for (auto& b : out) b = static_cast<std::uint8_t>(b >> 2);
    return out;
}

void write_picture(const std::string& path, const Bytes& data, const Bytes& palette, std::uint8_t marker = 12)
{
    Bytes file = pcx_header();
    append(file, data);
    file.push_back(marker);
    append(file, palette);
    write_file_bytes(path, file);
}

Bytes dac() { return Bytes(vga.dac, vga.dac + 768); }
Bytes frame(int from = 0, int to = screen_size) { return Bytes(screen + from, screen + to); }

std::string text_screen()
{
    std::string text;
    for (int i = 0; i < 2000; ++i) text += static_cast<char>(vga.text[2 * i]);
    return text;
}

class PictureTest : public VirtualPcTest {
protected:
    void SetUp() override
    {
        VirtualPcTest::SetUp();
        set_video_mode(0x13);
        std::memset(vga.graphics, untouched, sizeof vga.graphics);
        std::memset(picture_palette, 0, sizeof picture_palette);
    }

    // Everything past the frame buffer's 64,000 bytes keeps its contents.
    void expect_beyond_frame_untouched()
    {
        for (int i = screen_size; i < 65536; ++i) {
            ASSERT_EQ(vga.graphics[i], untouched) << "offset " << i;
        }
    }

    TempDir dir;
    std::string path = dir.file("ZENOLITH.DAT");
};

TEST_F(PictureTest, WellFormedPictureSetsRegistersAndPixels)
{
    Bytes image(screen_size);
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            image[y * screen_width + x] = static_cast<std::uint8_t>(
                y < 60 ? y * 4 + x / 80 : (x * 7) ^ (y * 13) ^ (x * y / 50));
    const Bytes palette = test_palette();
    write_picture(path, encode_rows(image), palette);

    load_pcx_picture(path);

    EXPECT_EQ(dac(), shifted(palette));
    EXPECT_EQ(vga.dac[765], 63);
    EXPECT_EQ(vga.dac[766], 32);
    EXPECT_EQ(vga.dac[767], 1);
    EXPECT_EQ(Bytes(picture_palette, picture_palette + 768), shifted(palette));
    EXPECT_EQ(frame(), image);
    expect_beyond_frame_untouched();
}

// Coded data at the start of the picture and the pixels it must give; the rest is filled.
struct StreamCase {
    const char* name;
    Bytes data;
    Bytes pixels;
};

Bytes plain(int count)
{
    Bytes out(count);
    for (int i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(1 + i % 150);
    return out;
}

std::vector<StreamCase> stream_cases()
{
    std::vector<StreamCase> cases;
    cases.push_back({"plain bytes below 192", {0x00, 0x01, 0x7f, 0xbf}, {0x00, 0x01, 0x7f, 0xbf}});
    cases.push_back({"a run of 0 uses up its colour byte", {0xc0, 0x05, 0x07}, {0x07}});
    cases.push_back({"high colours as runs of one", {0xc1, 0xc8, 0xc1, 0xff}, {0xc8, 0xff}});
    cases.push_back({"a run of 63", {0xff, 0x2a}, Bytes(63, 0x2a)});
    {
        // Starts at column 318 of row 0 and goes on at the start of row 1.
        StreamCase c{"a run across rows", plain(318), plain(318)};
        append(c.data, {0xc5, 0x44});
        append(c.pixels, Bytes(5, 0x44));
        cases.push_back(c);
    }
    {
        // Data byte 8191 is the last of the first block; its colour is the second block's first byte.
        StreamCase c{"a run byte last in a block", plain(8191), plain(8191)};
        append(c.data, {0xc5, 0x33});
        append(c.pixels, Bytes(5, 0x33));
        cases.push_back(c);
    }
    {
        StreamCase c{"a run and its colour closing a block", plain(8190), plain(8190)};
        append(c.data, {0xc5, 0x33, 0x34});
        append(c.pixels, {0x33, 0x33, 0x33, 0x33, 0x33, 0x34});
        cases.push_back(c);
    }
    return cases;
}

TEST_F(PictureTest, DecodesRunLengthCoding)
{
    constexpr std::uint8_t filler = 0x11;
    const Bytes palette = test_palette();
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        std::memset(vga.graphics, untouched, sizeof vga.graphics);
        Bytes data = c.data;
        append(data, runs(screen_size - static_cast<int>(c.pixels.size()), filler));
        write_picture(path, data, palette);

        load_pcx_picture(path);

        const int n = static_cast<int>(c.pixels.size());
        EXPECT_EQ(frame(0, n), c.pixels);
        EXPECT_EQ(frame(n), Bytes(screen_size - n, filler));
        EXPECT_EQ(dac(), shifted(palette));
        expect_beyond_frame_untouched();
    }
}

// Decoding ends at 64,000 pixels: what follows would, if decoded, write past the frame buffer
// or, with the position wrapping, over its first pixels.
TEST_F(PictureTest, DecodingEndsAtTheEndOfTheFrameBuffer)
{
    struct EndCase {
        const char* name;
        Bytes data;
        Bytes last_pixels;  // pixels 63,990..63,999
    };
    std::vector<EndCase> cases;
    {
        EndCase c{"a run cut at pixel 63,999", runs(63998, 0x22), Bytes(8, 0x22)};
        append(c.data, {0xff, 0x55});
        for (int i = 0; i < 2000; ++i) append(c.data, {0xff, 0x99});
        append(c.last_pixels, {0x55, 0x55});
        cases.push_back(c);
    }
    // The data is 2,032 bytes, so the palette block is in the buffer right behind it.
    cases.push_back({"the palette block right behind the data", runs(screen_size, 0x22), Bytes(10, 0x22)});

    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(vga.graphics, untouched, sizeof vga.graphics);
        write_picture(path, c.data, test_palette());

        load_pcx_picture(path);

        EXPECT_EQ(frame(0, 63990), Bytes(63990, 0x22));
        EXPECT_EQ(frame(63990), c.last_pixels);
        expect_beyond_frame_untouched();
    }
}

TEST_F(PictureTest, WithoutTheMarkerTheRegistersComeFromTheLastPalette)
{
    Bytes earlier(768);
    for (int k = 0; k < 768; ++k) earlier[k] = static_cast<std::uint8_t>((k * 5 + 3) % 64);
    std::memcpy(picture_palette, earlier.data(), 768);
    write_picture(path, runs(screen_size, 0x22), test_palette(), 11);

    load_pcx_picture(path);

    EXPECT_EQ(dac(), earlier);
    EXPECT_EQ(Bytes(picture_palette, picture_palette + 768), earlier);
    EXPECT_EQ(frame(), Bytes(screen_size, 0x22));
}

// The data ends before 64,000 pixels: everything up to the end of the file is data (the marker and
// the palette too), then decoding stops; nothing left in the buffer from an earlier block is used.
TEST_F(PictureTest, TruncatedDataStopsAtTheEndOfTheFile)
{
    struct TruncatedCase {
        const char* name;
        int data_bytes;
        std::uint8_t last_byte;  // the file's last byte: the blue of colour 255
    };
    const TruncatedCase cases[] = {
        {"a short second block", 9000, 0x21},
        {"a short second block ending in a run byte", 9000, 0xc5},
        {"the file ending at a block boundary", 8192 - 769, 0x21},
    };
    for (const TruncatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(vga.graphics, untouched, sizeof vga.graphics);
        // Plain pixels, so that anything the decoder took from stale buffer bytes would show.
        Bytes palette(768);
        for (int k = 0; k < 767; ++k) palette[k] = static_cast<std::uint8_t>(160 - k % 160);
        palette[767] = c.last_byte;
        const Bytes data = plain(c.data_bytes);
        write_picture(path, data, palette);

        load_pcx_picture(path);

        Bytes expected = data;
        expected.push_back(12);
        // A run byte with no colour after it writes nothing.
        expected.insert(expected.end(), palette.begin(), c.last_byte >= 0xc0 ? palette.end() - 1 : palette.end());
        const int n = static_cast<int>(expected.size());
        EXPECT_EQ(frame(0, n), expected);
        EXPECT_EQ(frame(n), Bytes(screen_size - n, untouched));
        EXPECT_EQ(dac(), shifted(palette));
        expect_beyond_frame_untouched();
    }
}

TEST_F(PictureTest, FailingFileEndsTheProgramBeforeAnythingIsTouched)
{
    enum class File { none, short_bytes, read_only_picture };
    struct ErrorCase {
        const char* name;
        File file;
        int bytes;
        int error;
    };
    const ErrorCase cases[] = {
        {"missing file", File::none, 0, 2},
        {"file shorter than the palette block", File::short_bytes, 768, 100},
        {"empty file", File::short_bytes, 0, 100},
        {"read-only file", File::read_only_picture, 0, 5},
    };
    int number_of_case = 0;
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = dir.file("CASE" + std::to_string(++number_of_case) + ".DAT");
        if (c.file == File::short_bytes) {
            write_file_bytes(name, Bytes(static_cast<std::size_t>(c.bytes), 0xc5));
        } else if (c.file == File::read_only_picture) {
            write_picture(name, runs(screen_size, 0x22), test_palette());
            ASSERT_EQ(chmod(name.c_str(), 0444), 0);
        }
        std::memset(vga.graphics, untouched, sizeof vga.graphics);
        for (int k = 0; k < 768; ++k) vga.dac[k] = static_cast<std::uint8_t>(k % 61);
        const Bytes dac_before = dac();
        clear_screen();

        testing::internal::CaptureStderr();
        int code = -1;
        try {
            load_pcx_picture(name);
        } catch (const ProgramExit& e) {
            code = e.code;
        }
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(code, c.error);
        char number[8];
        std::snprintf(number, sizeof number, "%03d", c.error);
        const std::regex message(std::string("Runtime error ") + number + " at 0004:[0-9A-F]{4}\\.");
        EXPECT_TRUE(std::regex_search(err, message)) << err;
        EXPECT_TRUE(std::regex_search(text_screen(), message));
        EXPECT_EQ(dac(), dac_before);
        for (int i = 0; i < 65536; ++i) {
            ASSERT_EQ(vga.graphics[i], untouched) << "offset " << i;
        }
        io_result();
    }
}

// A picture written by another program: every pixel shows the colour it was painted in.
TEST_F(PictureTest, ReadsAPictureWrittenByImageMagick)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick not installed";
    const std::string ppm = dir.file("painted.ppm");
    Bytes rgb(3 * screen_size);
    {
        Bytes file;
        const std::string head = "P6 320 200 255\n";
        file.assign(head.begin(), head.end());
        for (int y = 0; y < screen_height; ++y)
            for (int x = 0; x < screen_width; ++x) {
                const int c = ((x / 5) * 3 + (y / 4) * 7 + (x * y) % 5) % 200;
                const int p = 3 * (y * screen_width + x);
                rgb[p] = static_cast<std::uint8_t>(c * 37);
                rgb[p + 1] = static_cast<std::uint8_t>(c * 91 + 17);
                rgb[p + 2] = static_cast<std::uint8_t>(c * 53 + 200);
            }
        append(file, rgb);
        write_file_bytes(ppm, file);
    }
    const std::string command = "convert '" + ppm + "' -type Palette 'PCX:" + path + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "convert could not write a PCX";
    const Bytes file = read_file_bytes(path);
    ASSERT_GT(file.size(), 128u + 769u);
    ASSERT_EQ(file[3], 8) << "bits per pixel";
    ASSERT_EQ(file[65], 1) << "planes";
    ASSERT_EQ(file[file.size() - 769], 12) << "palette marker";

    load_pcx_picture(path);

    for (int p = 0; p < screen_size; ++p) {
        const int colour = screen[p];
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(vga.dac[3 * colour + k], rgb[3 * p + k] >> 2) << "pixel " << p << " component " << k;
        }
    }
    expect_beyond_frame_untouched();
}

} // namespace
