/*
 * Supplies the repeatable noise, the colour ramps and the sample buffer that a picture is painted
 * with. Drawing calls change one sample at a time, with colour and coverage kept in parallel
 * arrays under one index. Drawing order matters, because blend mixes over whatever is already
 * there. downsample then averages each block of samples into one pixel. The noise is layered:
 * hash01 gives lattice values, value_noise interpolates them and fractal_noise sums several
 * scales.
 */
#include "canvas.hpp"

#include <algorithm>
#include <cmath>

namespace paint {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The edges must differ, because their distance is the divisor.
float smoothstep(float e0, float e1, float x) {
  const float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

// Needs at least one stop, in ascending t. Values beyond either end take the end colour.
Rgb ramp(std::initializer_list<Stop> stops, float t) {
  const Stop* first = stops.begin();
  const Stop* last = stops.end() - 1;
  if (t <= first->t) return first->c;
  for (const Stop* s = first; s != last; ++s) {
    const Stop* n = s + 1;
    if (t <= n->t) return mix(s->c, n->c, (t - s->t) / (n->t - s->t));
  }
  return last->c;
}

float hash01(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  // 24 bits convert to float exactly, and both 0 and 1 can occur.
  return static_cast<float>(h & 0xFFFFFFu) / static_cast<float>(0xFFFFFF);
}

float value_noise(float x, float y, std::uint32_t seed) {
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  // Offset keeps the lattice coordinates positive before the unsigned conversion.
  const auto ix = static_cast<std::uint32_t>(static_cast<std::int64_t>(fx) + 65536);
  const auto iy = static_cast<std::uint32_t>(static_cast<std::int64_t>(fy) + 65536);
  float tx = x - fx;
  float ty = y - fy;
  // The eased weights have zero slope at lattice points, which hides the cell borders.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const float a = hash01(ix, iy, seed);
  const float b = hash01(ix + 1, iy, seed);
  const float c = hash01(ix, iy + 1, seed);
  const float d = hash01(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

float fractal_noise(float x, float y, std::uint32_t seed, int octaves) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * value_noise(x, y, seed + static_cast<std::uint32_t>(o) * 101u);
    norm += amp;
    x *= 2.03f;
    y *= 2.03f;
    amp *= 0.5f;
  }
  // Dividing by the summed amplitudes keeps the result in 0..1; three octaves sum to 0.875. At
  // least one octave is needed.
  return sum / norm;
}

float Lcg::next01() {
  state_ = state_ * 1664525u + 1013904223u;
  return static_cast<float>(state_ >> 8) / static_cast<float>(1u << 24);
}

void Canvas::blend(int sx, int sy, Rgb c, float alpha) {
  if (sx < 0 || sy < 0 || sx >= kSamplesW || sy >= kSamplesH || alpha <= 0) return;
  alpha = clamp01(alpha);
  const std::size_t i = index(sx, sy);
  color_[i] = mix(color_[i], c, alpha);
  // Coverage builds up towards 1: two blends at 0.5 give 0.75.
  cover_[i] = cover_[i] + (1.0f - cover_[i]) * alpha;
}

void Canvas::add_light(int sx, int sy, Rgb c) {
  if (sx < 0 || sy < 0 || sx >= kSamplesW || sy >= kSamplesH) return;
  const std::size_t i = index(sx, sy);
  const Rgb v = color_[i] + c;
  color_[i] = {clamp01(v.r), clamp01(v.g), clamp01(v.b)};
  cover_[i] = 1.0f;
}

void Canvas::darken(int sx, int sy, float factor) {
  if (sx < 0 || sy < 0 || sx >= kSamplesW || sy >= kSamplesH) return;
  const std::size_t i = index(sx, sy);
  color_[i] = color_[i] * factor;
}

PixelImage downsample(const Canvas& canvas) {
  PixelImage img;
  img.color.resize(kWidth * kHeight);
  img.cover.resize(kWidth * kHeight);
  constexpr float kInv = 1.0f / (kSuper * kSuper);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      Rgb sum;
      float cov = 0;
      for (int j = 0; j < kSuper; ++j) {
        for (int i = 0; i < kSuper; ++i) {
          sum = sum + canvas.color(x * kSuper + i, y * kSuper + j);
          cov += canvas.cover(x * kSuper + i, y * kSuper + j);
        }
      }
      img.color[static_cast<std::size_t>(y) * kWidth + x] = sum * kInv;
      img.cover[static_cast<std::size_t>(y) * kWidth + x] = cov * kInv;
    }
  }
  return img;
}

}  // namespace paint
