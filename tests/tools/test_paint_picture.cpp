// The title picture painter: its PCX encoder on small fixtures, and the painted
// ZENOLITH.DAT checked with a decoder of its own against what the intro relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/paint_picture/pcx.hpp"
#include "tools/paint_picture/scene.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Header fields are kept as read, so the tests can check them; decode_pcx itself judges only the
// sizes.
struct Decoded {
  int width = 0;
  int height = 0;
  int version = 0;
  int encoding = 0;
  int bits = 0;
  int planes = 0;
  int bytes_per_line = 0;
  Bytes pixels;
  Bytes palette;  // 768 bytes
};

// Low byte first: 40 01 is 64 + 256 = 320. The caller makes sure that both bytes exist.
int le16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

// Independent PCX reader for 8-bit single-plane files. Fails (nullopt) on a run that
// crosses a line end, on truncated data and on a missing palette marker.
std::optional<Decoded> decode_pcx(const Bytes& file) {
  // The header takes 128 bytes, the palette with its marker 769. Checking this first keeps the
  // header reads in bounds and the subtraction for end from wrapping below zero.
  if (file.size() < 128 + 769 || file[0] != 0x0A) return std::nullopt;
  Decoded d;
  d.version = file[1];
  d.encoding = file[2];
  d.bits = file[3];
  // The window's corners are inclusive, so 0 to 319 is a width of 320.
  d.width = le16(file, 8) - le16(file, 4) + 1;
  d.height = le16(file, 10) - le16(file, 6) + 1;
  d.planes = file[65];
  d.bytes_per_line = le16(file, 66);
  if (d.width <= 0 || d.height <= 0 || d.bytes_per_line < d.width) return std::nullopt;
  const std::size_t end = file.size() - 769;
  std::size_t at = 128;
  for (int y = 0; y < d.height; ++y) {
    int filled = 0;
    while (filled < d.bytes_per_line) {
      if (at >= end) return std::nullopt;
      int count = 1;
      std::uint8_t value = file[at++];
      // Two set top bits mark a count in the lower six: C3 00 is three zeros. A count of 0 adds no
      // pixel but still uses up two bytes, so the loop comes to an end.
      if (value >= 0xC0) {
        count = value & 0x3F;
        if (at >= end) return std::nullopt;
        value = file[at++];
      }
      if (filled + count > d.bytes_per_line) return std::nullopt;
      for (int i = 0; i < count; ++i, ++filled) {
        // Bytes beyond the width only pad the line. They count towards its length but are not
        // pixels.
        if (filled < d.width) d.pixels.push_back(value);
      }
    }
  }
  // The pixel data has to end exactly at the marker, so leftover bytes are refused too.
  if (at != end || file[end] != 12) return std::nullopt;
  d.palette.assign(file.begin() + static_cast<std::ptrdiff_t>(end) + 1, file.end());
  return d;
}

paint::PcxPalette ramp_palette() {
  paint::PcxPalette pal{};
  // Clearing the low two bits keeps every value a multiple of 4, as six-bit colour levels stored
  // in the upper bits are.
  for (std::size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<std::uint8_t>(i & 0xFC);
  return pal;
}

struct RowCase {
  const char* name;
  Bytes row;
  Bytes expected;
};

// Parentheses choose the count-and-value constructor; braces would ask for a list of elements.
Bytes repeat(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A count byte is 0xC0 plus at most 63, so 130 equal bytes become 63 + 63 + 4. Of 64 nines the
// last stands alone, since a value below 0xC0 needs no count, while a single 0xC0 or above would
// be taken for one.
TEST(PcxEncoder, RowsEncodeTheZSoftWay) {
  const RowCase cases[] = {
      {"literals", {1, 2, 3, 0xBF}, {1, 2, 3, 0xBF}},
      {"single high byte needs a count", {0xC0, 7, 0xFF}, {0xC1, 0xC0, 7, 0xC1, 0xFF}},
      {"pair becomes a run", {5, 5, 6}, {0xC2, 5, 6}},
      {"run of 63 fits one pair", repeat(63, 9), {0xFF, 9}},
      {"run of 64 splits, rest literal", repeat(64, 9), {0xFF, 9, 9}},
      {"long high run splits", repeat(130, 0xC5), {0xFF, 0xC5, 0xFF, 0xC5, 0xC4, 0xC5}},
      {"run at the row end", concat({{4}, repeat(3, 0)}), {4, 0xC3, 0}},
  };
  for (const RowCase& c : cases) {
    Bytes out;
    paint::encode_pcx_row(c.row, out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(PcxEncoder, FileRoundTripsAndRunsStopAtLineEnds) {
  // Every line ends and the next begins with the same colour, so a run that carried
  // over a line end would be tempting; the decoder rejects such files.
  constexpr int kW = 70, kH = 4;
  Bytes pixels;
  for (int y = 0; y < kH; ++y) {
    // Only column 3 differs, holding 3 + y. The line then ends in 66 equal pixels, more than one
    // count can hold, so splitting (63 and 3) and stopping at the line end are tested together.
    for (int x = 0; x < kW; ++x) pixels.push_back(x < 3 || x >= kW - 66 ? 200 : static_cast<std::uint8_t>(x + y));
  }
  const auto pal = ramp_palette();
  const Bytes file = paint::encode_pcx(kW, kH, pixels, pal);
  const auto d = decode_pcx(file);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->version, 5);
  EXPECT_EQ(d->encoding, 1);
  EXPECT_EQ(d->bits, 8);
  EXPECT_EQ(d->planes, 1);
  EXPECT_EQ(d->bytes_per_line, kW);
  EXPECT_EQ(d->width, kW);
  EXPECT_EQ(d->height, kH);
  EXPECT_EQ(d->pixels, pixels);
  EXPECT_TRUE(std::equal(pal.begin(), pal.end(), d->palette.begin()));
}

TEST(PcxEncoder, RejectsBadSizes) {
  const auto pal = ramp_palette();
  const Bytes four(4, 0);
  EXPECT_THROW(paint::encode_pcx(3, 1, Bytes(3, 0), pal), std::invalid_argument);  // odd width
  // A 2 by 3 picture needs six pixels, and four are given.
  EXPECT_THROW(paint::encode_pcx(2, 3, four, pal), std::invalid_argument);         // too few pixels
  EXPECT_THROW(paint::encode_pcx(0, 0, Bytes{}, pal), std::invalid_argument);
}

// The picture is painted and decoded once for the suite. If decoding fails, decoded_ stays null
// and SetUp stops each test before at() could follow the pointer.
class TitlePicture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    file_ = new Bytes(paint::paint_title_pcx());
    const auto d = decode_pcx(*file_);
    decoded_ = d ? new Decoded(*d) : nullptr;
  }
  static void TearDownTestSuite() {
    delete file_;
    delete decoded_;
    file_ = nullptr;
    decoded_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(decoded_, nullptr) << "painted picture does not decode"; }

  static std::uint8_t at(int x, int y) { return decoded_->pixels[static_cast<std::size_t>(y) * 320 + x]; }
  // The share of colour 0 in rows y0 up to but not including y1, which must be greater than y0.
  static double sky_fraction(int y0, int y1) {
    int sky = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < 320; ++x) sky += at(x, y) == 0;
    }
    return static_cast<double>(sky) / ((y1 - y0) * 320.0);
  }

  static Bytes* file_;
  static Decoded* decoded_;
};

Bytes* TitlePicture::file_ = nullptr;
Decoded* TitlePicture::decoded_ = nullptr;

TEST_F(TitlePicture, IsA320x200EightBitPcxWithPalette) {
  EXPECT_EQ(decoded_->version, 5);
  EXPECT_EQ(decoded_->encoding, 1);
  EXPECT_EQ(decoded_->bits, 8);
  EXPECT_EQ(decoded_->planes, 1);
  EXPECT_EQ(decoded_->bytes_per_line, 320);
  EXPECT_EQ(decoded_->width, 320);
  EXPECT_EQ(decoded_->height, 200);
  ASSERT_EQ(decoded_->pixels.size(), 320u * 200u);
}

// The first three palette bytes are the red, green and blue of colour 0, the sky, and blue may go
// higher than the other two.
TEST_F(TitlePicture, PaletteHoldsSixBitLevelsAndADarkSky) {
  const Bytes& pal = decoded_->palette;
  ASSERT_EQ(pal.size(), 768u);
  for (std::size_t i = 0; i < pal.size(); ++i) EXPECT_EQ(pal[i] % 4, 0) << "palette byte " << i;
  EXPECT_LE(pal[0], 8);
  EXPECT_LE(pal[1], 8);
  EXPECT_LE(pal[2], 24);
}

TEST_F(TitlePicture, LeavesTheStarAndIntroColoursAlone) {
  std::set<int> used;
  int reserved = 0;
  for (std::uint8_t p : decoded_->pixels) {
    reserved += p >= 1 && p <= 20;
    used.insert(p);
  }
  EXPECT_EQ(reserved, 0) << "pixels in colours 1..20";
  // A shaded picture, not a handful of flat colours.
  EXPECT_GT(used.size(), 150u);
}

TEST_F(TitlePicture, ShowsEnoughSkyMostlyAtTheTop) {
  // Rows 0 to 189 are split into equal halves of 95 for the comparison.
  EXPECT_GE(sky_fraction(0, 190), 0.40);
  EXPECT_GT(sky_fraction(0, 95), sky_fraction(95, 190));
  // The first rows stay free for the star field.
  EXPECT_GE(sky_fraction(0, 8), 0.95);
}

TEST_F(TitlePicture, HasALogoBandAndAGround) {
  // The logo fills much of a band in the upper part; the ground under the
  // horizon has no sky at all, including the visible rows 190 and 199.
  double best_logo_row = 0;
  // Takes the fullest single row. A share above 0.6 means more than 192 of its 320 pixels are not
  // sky.
  for (int y = 20; y < 90; ++y) best_logo_row = std::max(best_logo_row, 1.0 - sky_fraction(y, y + 1));
  EXPECT_GT(best_logo_row, 0.6);
  // The exact comparison holds because zero sky pixels divide to exactly 0.0.
  EXPECT_EQ(sky_fraction(170, 191), 0.0);
  EXPECT_EQ(sky_fraction(199, 200), 0.0);
}

// Paints a second time and compares with the suite's copy, so randomness or leftover state that
// changed a byte would show.
TEST_F(TitlePicture, IsPaintedTheSameEveryTime) {
  EXPECT_TRUE(paint::paint_title_pcx() == *file_);
}

// Skipped where the build's folder or file is absent, so the other tests can run without it.
TEST_F(TitlePicture, BuiltAssetMatchesThePainter) {
  const char* dist = std::getenv("ZENOLITH_DIST");
  if (dist == nullptr) GTEST_SKIP() << "ZENOLITH_DIST not set";
  const std::filesystem::path path = std::filesystem::path(dist) / "ZENOLITH.DAT";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not built";
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  const Bytes built((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(built.size(), file_->size());
  EXPECT_TRUE(built == *file_) << path << " differs from what the painter makes now";
}

}  // namespace
