/*
 * Reduces the averaged picture to palette indices, keeping sky pixels apart from painted ones.
 * quantize counts the painted pixels' colours in 6-bit levels and hands them to choose_colours,
 * which splits them into boxes, takes the box means and refines them. Each painted pixel then gets
 * the nearest chosen colour. Refinement and final mapping share distance2, so both judge nearness
 * by the same weights.
 */
#include "palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

namespace paint {
namespace {

// A colour in 6-bit VGA levels (0..63 per component) with its pixel count.
struct Entry {
  std::array<float, 3> c;
  double count;
};

// Perceptual weights for the distance between colours: green counts most, blue least.
constexpr std::array<float, 3> kWeight = {3.0f, 4.0f, 2.0f};

// A difference of 2 levels costs 16 in green but only 8 in blue.
float distance2(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  float d = 0;
  for (int k = 0; k < 3; ++k) d += kWeight[k] * (a[k] - b[k]) * (a[k] - b[k]);
  return d;
}

struct Box {
  std::vector<Entry> entries;
  double error = 0;  // weighted sum of squared distances to the box mean
};

// Weighted by pixel count. The entries must not be empty, or the total count is zero.
std::array<float, 3> mean_of(const std::vector<Entry>& entries) {
  std::array<double, 3> sum{};
  double n = 0;
  for (const Entry& e : entries) {
    for (int k = 0; k < 3; ++k) sum[k] += e.c[k] * e.count;
    n += e.count;
  }
  return {static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n),
          static_cast<float>(sum[2] / n)};
}

double error_of(const std::vector<Entry>& entries) {
  const auto m = mean_of(entries);
  double err = 0;
  for (const Entry& e : entries) err += e.count * distance2(e.c, m);
  return err;
}

// Splits a box on the axis and position that leave the smallest total error.
bool split(Box& box, Box& other) {
  // A single colour cannot be divided.
  if (box.entries.size() < 2) return false;
  double best = std::numeric_limits<double>::max();
  int best_axis = -1;
  std::size_t best_at = 0;
  for (int axis = 0; axis < 3; ++axis) {
    auto sorted = box.entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [axis](const Entry& a, const Entry& b) { return a.c[axis] < b.c[axis]; });
    // Prefix sums give each half's error along this axis in one pass.
    const std::size_t n = sorted.size();
    std::vector<double> w(n + 1, 0), s(n + 1, 0), q(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const double v = sorted[i].c[axis];
      w[i + 1] = w[i] + sorted[i].count;
      s[i + 1] = s[i] + sorted[i].count * v;
      q[i + 1] = q[i] + sorted[i].count * v * v;
    }
    // Starting at 1 leaves at least one entry in each half.
    for (std::size_t i = 1; i < n; ++i) {
      // A cut may only fall between different values, so an axis on which all entries agree offers
      // none.
      if (sorted[i].c[axis] == sorted[i - 1].c[axis]) continue;
      const double lw = w[i], rw = w[n] - w[i];
      // The squared error about the mean is q - s * s / w. Levels 10 and 14 with one pixel each
      // give 296 - 24 * 24 / 2 = 8, which is 2 * 2 squared.
      const double le = q[i] - s[i] * s[i] / lw;
      const double re = (q[n] - q[i]) - (s[n] - s[i]) * (s[n] - s[i]) / rw;
      const double total = kWeight[axis] * (le + re);
      if (total < best) {
        best = total;
        best_axis = axis;
        best_at = i;
      }
    }
  }
  if (best_axis < 0) return false;
  // best_at is a position in the sorted copy, so the box must be sorted in exactly the same way
  // before it is cut there.
  std::stable_sort(box.entries.begin(), box.entries.end(), [best_axis](const Entry& a, const Entry& b) {
    return a.c[best_axis] < b.c[best_axis];
  });
  // The tail has to be copied out before resize discards it.
  other.entries.assign(box.entries.begin() + static_cast<std::ptrdiff_t>(best_at), box.entries.end());
  box.entries.resize(best_at);
  box.error = error_of(box.entries);
  other.error = error_of(other.entries);
  return true;
}

std::vector<std::array<float, 3>> choose_colours(const std::vector<Entry>& entries, std::size_t wanted) {
  std::vector<Box> boxes(1);
  boxes[0].entries = entries;
  boxes[0].error = error_of(entries);
  // Each turn divides the box with the largest error, so colours go where they reduce the error
  // most needed. With fewer distinct colours than wanted the loop ends early and returns fewer.
  while (boxes.size() < wanted) {
    std::size_t worst = 0;
    for (std::size_t i = 1; i < boxes.size(); ++i) {
      if (boxes[i].error > boxes[worst].error) worst = i;
    }
    // Zero error in the worst box means that every box is down to one colour.
    if (boxes[worst].error <= 0) break;
    Box other;
    if (!split(boxes[worst], other)) break;
    boxes.push_back(std::move(other));
  }
  std::vector<std::array<float, 3>> centres;
  for (const Box& b : boxes) centres.push_back(mean_of(b.entries));

  // Lloyd refinement: move each colour to the mean of the colours nearest to it.
  for (int round = 0; round < 12; ++round) {
    // The first three slots hold weighted sums and the fourth the pixel count.
    std::vector<std::array<double, 4>> acc(centres.size(), {0, 0, 0, 0});
    for (const Entry& e : entries) {
      std::size_t best = 0;
      float bd = std::numeric_limits<float>::max();
      for (std::size_t i = 0; i < centres.size(); ++i) {
        const float d = distance2(e.c, centres[i]);
        if (d < bd) {
          bd = d;
          best = i;
        }
      }
      for (int k = 0; k < 3; ++k) acc[best][k] += e.c[k] * e.count;
      acc[best][3] += e.count;
    }
    for (std::size_t i = 0; i < centres.size(); ++i) {
      // A centre that attracted no colours stays where it is, which also avoids dividing by zero.
      if (acc[i][3] > 0) {
        for (int k = 0; k < 3; ++k) centres[i][k] = static_cast<float>(acc[i][k] / acc[i][3]);
      }
    }
  }
  for (auto& c : centres) {
    // Rounding to whole levels waits until refinement is done, as the means need their fractions.
    // Two centres may end up equal.
    for (float& v : c) v = std::clamp(std::round(v), 0.0f, 63.0f);
  }
  // Darkest first, so the palette reads as a ramp in a palette viewer.
  std::stable_sort(centres.begin(), centres.end(), [](const auto& a, const auto& b) {
    return 3 * a[0] + 4 * a[1] + 2 * a[2] < 3 * b[0] + 4 * b[1] + 2 * b[2];
  });
  return centres;
}

int level6(float v) { return static_cast<int>(std::lround(clamp01(v) * 63.0f)); }

// Levels must be 0..63; they fill the upper six bits of the byte, so 63 is stored as 252.
void set_entry(PcxPalette& pal, int index, int r6, int g6, int b6) {
  pal[static_cast<std::size_t>(index) * 3 + 0] = static_cast<std::uint8_t>(r6 << 2);
  pal[static_cast<std::size_t>(index) * 3 + 1] = static_cast<std::uint8_t>(g6 << 2);
  pal[static_cast<std::size_t>(index) * 3 + 2] = static_cast<std::uint8_t>(b6 << 2);
}

}  // namespace

IndexedPicture quantize(const PixelImage& image, float sky_threshold) {
  IndexedPicture out;
  out.pixels.assign(kWidth * kHeight, kSkyIndex);
  out.palette.fill(0);

  // Sky: near-black navy. 1..19 as the stars' blues and 20 as the intro's dark blue,
  // so a plain viewer shows what the intro will.
  set_entry(out.palette, kSkyIndex, 0, 0, 2);
  // Integer division makes the ramp run from (1, 1, 20) at 1 to (28, 28, 63) at 19.
  for (int i = 1; i < 20; ++i) set_entry(out.palette, i, i * 3 / 2, i * 3 / 2, 18 + i * 45 / 19);
  set_entry(out.palette, 20, 0, 0, 6);

  std::vector<int> histogram(64 * 64 * 64, 0);
  std::vector<std::array<int, 3>> levels(image.color.size());
  for (std::size_t i = 0; i < image.color.size(); ++i) {
    const Rgb c = image.color[i];
    levels[i] = {level6(c.r), level6(c.g), level6(c.b)};
    if (image.cover[i] >= sky_threshold) {
      // The key packs three levels into one index: (1, 2, 3) becomes (1 * 64 + 2) * 64 + 3 = 4227.
      // The loop below unpacks it, and the nearest table uses the same key.
      ++histogram[static_cast<std::size_t>((levels[i][0] * 64 + levels[i][1]) * 64 + levels[i][2])];
    }
  }
  std::vector<Entry> entries;
  for (int key = 0; key < 64 * 64 * 64; ++key) {
    if (histogram[static_cast<std::size_t>(key)] > 0) {
      entries.push_back({{static_cast<float>(key / 4096), static_cast<float>((key / 64) % 64),
                          static_cast<float>(key % 64)},
                         static_cast<double>(histogram[static_cast<std::size_t>(key)])});
    }
  }
  // Without painted pixels the result is all sky, and choose_colours is not called because it
  // needs at least one entry.
  if (entries.empty()) return out;

  const auto colours = choose_colours(entries, 256 - kFirstPictureIndex);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    set_entry(out.palette, kFirstPictureIndex + static_cast<int>(i), static_cast<int>(colours[i][0]),
              static_cast<int>(colours[i][1]), static_cast<int>(colours[i][2]));
  }
  // Unused entries repeat the last colour so nothing odd shows in a viewer.
  for (std::size_t i = colours.size(); i < 256 - kFirstPictureIndex; ++i) {
    set_entry(out.palette, kFirstPictureIndex + static_cast<int>(i), static_cast<int>(colours.back()[0]),
              static_cast<int>(colours.back()[1]), static_cast<int>(colours.back()[2]));
  }

  // Remembers the answer for each colour, so the palette is searched once per distinct colour and
  // not once per pixel. -1 marks a colour not yet looked up.
  std::vector<int> nearest(64 * 64 * 64, -1);
  for (std::size_t i = 0; i < image.color.size(); ++i) {
    // This must match the histogram's test. Skipped pixels keep the sky index set at the start.
    if (image.cover[i] < sky_threshold) continue;
    const auto& l = levels[i];
    const std::size_t key = static_cast<std::size_t>((l[0] * 64 + l[1]) * 64 + l[2]);
    if (nearest[key] < 0) {
      const std::array<float, 3> c = {static_cast<float>(l[0]), static_cast<float>(l[1]),
                                      static_cast<float>(l[2])};
      float bd = std::numeric_limits<float>::max();
      for (std::size_t p = 0; p < colours.size(); ++p) {
        const float d = distance2(c, colours[p]);
        // On a tie the earlier, darker entry wins.
        if (d < bd) {
          bd = d;
          nearest[key] = kFirstPictureIndex + static_cast<int>(p);
        }
      }
    }
    out.pixels[i] = static_cast<std::uint8_t>(nearest[key]);
  }
  return out;
}

}  // namespace paint
