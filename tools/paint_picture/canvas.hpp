// Supersampled true-colour drawing surface, colour helpers and the painter's own
// deterministic noise. Everything is drawn at kSuper x kSuper samples per pixel and
// averaged down, which anti-aliases every edge before the palette is chosen.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace paint {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 200;
inline constexpr int kSuper = 6;

struct Rgb {
  float r = 0, g = 0, b = 0;
};

inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator*(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline Rgb mix(Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }
inline Rgb rgb8(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f}; }

float clamp01(float v);
float smoothstep(float e0, float e1, float x);

// Piecewise linear colour ramp over t in [0, 1].
struct Stop {
  float t;
  Rgb c;
};
Rgb ramp(std::initializer_list<Stop> stops, float t);

// Value noise from an integer hash: same numbers on every run.
float hash01(std::uint32_t x, std::uint32_t y, std::uint32_t seed);
float value_noise(float x, float y, std::uint32_t seed);
float fractal_noise(float x, float y, std::uint32_t seed, int octaves);

// Small fixed-seed generator for shapes (mountain ridges and the like).
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  float next01();
  float range(float lo, float hi) { return lo + (hi - lo) * next01(); }

 private:
  std::uint32_t state_;
};

// Colour plus coverage for every sample; coverage 0 is the empty sky.
class Canvas {
 public:
  Canvas() : color_(kSamplesW * kSamplesH), cover_(kSamplesW * kSamplesH, 0.0f) {}

  static constexpr int kSamplesW = kWidth * kSuper;
  static constexpr int kSamplesH = kHeight * kSuper;

  // Sample centre in pixel units.
  static float px(int sx) { return (static_cast<float>(sx) + 0.5f) / kSuper; }
  static float py(int sy) { return (static_cast<float>(sy) + 0.5f) / kSuper; }

  Rgb color(int sx, int sy) const { return color_[index(sx, sy)]; }
  float cover(int sx, int sy) const { return cover_[index(sx, sy)]; }

  // Paints colour c over the sample with opacity alpha.
  void blend(int sx, int sy, Rgb c, float alpha);
  // Adds light (glints): brightens the sample and makes it foreground.
  void add_light(int sx, int sy, Rgb c);
  // Multiplies what is already there (shadows); keeps the sample's coverage.
  void darken(int sx, int sy, float factor);

 private:
  static std::size_t index(int sx, int sy) {
    return static_cast<std::size_t>(sy) * kSamplesW + static_cast<std::size_t>(sx);
  }
  std::vector<Rgb> color_;
  std::vector<float> cover_;
};

// The picture averaged to pixels: colour and how much of the pixel is foreground.
struct PixelImage {
  std::vector<Rgb> color;
  std::vector<float> cover;
};
PixelImage downsample(const Canvas& canvas);

}  // namespace paint
