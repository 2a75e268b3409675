#include "scene.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "logo.hpp"
#include "pixel_font.hpp"

namespace paint {
namespace {

constexpr float kPi = 3.14159265358979f;

// Camera of the landscape: eye height over the floor, focal length and horizon row.
constexpr float kHorizon = 156.0f;
constexpr float kFocal = 170.0f;
constexpr float kEye = 1.0f;
constexpr float kCentreX = 160.0f;

// Colour of the haze where floor and mountains meet the horizon.
const Rgb kHaze = rgb8(150, 40, 110);

// ---------------------------------------------------------------- planet

struct Planet {
  float cx = 160, cy = 129, r = 30;
  float tilt = -0.22f;  // ring and band tilt, radians
  float ring_in = 1.3f, ring_out = 2.1f, ring_flat = 0.34f;
};

Rgb planet_bands(float lat, float lon) {
  const float warp = 0.10f * (fractal_noise(lon * 3.0f, lat * 9.0f, 77, 4) - 0.5f);
  const float t = lat + warp;
  const float band = 0.5f + 0.5f * std::sin(t * 23.0f + 1.3f * std::sin(t * 7.0f));
  const Rgb a = ramp({{0.0f, rgb8(140, 48, 24)}, {0.5f, rgb8(235, 140, 60)}, {1.0f, rgb8(255, 228, 175)}},
                     band);
  const float storm = std::exp(-(std::pow((lat - 0.28f) / 0.06f, 2.0f) + std::pow((lon - 0.35f) / 0.16f, 2.0f)));
  return mix(a, rgb8(200, 70, 40), 0.8f * storm);
}

// Position on the ring plane in planet radii and whether it is the near half; the
// ring is seen from just below its plane, so the near half passes over the planet's top.
struct RingHit {
  float rho;
  bool front;
};

RingHit ring_at(const Planet& p, float x, float y) {
  const float dx = (x - p.cx) / p.r, dy = (y - p.cy) / p.r;
  const float c = std::cos(p.tilt), s = std::sin(p.tilt);
  const float u = dx * c + dy * s;
  const float w = -dx * s + dy * c;
  return {std::sqrt(u * u + (w / p.ring_flat) * (w / p.ring_flat)), w < 0};
}

void draw_ring_part(Canvas& canvas, const Planet& p, bool front) {
  const float lx = -0.80f, ly = -0.32f;
  for (int sy = 0; sy < Canvas::kSamplesH; ++sy) {
    const float y = Canvas::py(sy);
    if (std::abs(y - p.cy) > p.r * 2.3f) continue;
    for (int sx = 0; sx < Canvas::kSamplesW; ++sx) {
      const float x = Canvas::px(sx);
      if (std::abs(x - p.cx) > p.r * 2.3f) continue;
      const RingHit h = ring_at(p, x, y);
      if (h.front != front || h.rho < p.ring_in || h.rho > p.ring_out) continue;
      const float t = (h.rho - p.ring_in) / (p.ring_out - p.ring_in);
      float density = 0.78f + 0.22f * std::sin(t * 17.0f + 0.5f);
      density *= 1.0f - 0.9f * std::exp(-std::pow((t - 0.64f) / 0.035f, 2.0f));  // the gap between the rings
      density *= 1.0f - 0.5f * std::exp(-std::pow((t - 0.25f) / 0.04f, 2.0f));
      density *= smoothstep(0.0f, 0.06f, t) * (1.0f - smoothstep(0.9f, 1.0f, t));
      Rgb c = ramp({{0.0f, rgb8(120, 110, 150)}, {0.45f, rgb8(225, 220, 240)}, {1.0f, rgb8(150, 140, 185)}}, t);
      // The planet's shadow falls across the far side of the ring, away from the light.
      const float dx = (x - p.cx) / p.r, dy = (y - p.cy) / p.r;
      const float along = -(dx * lx + dy * ly);
      const float perp = std::abs(dx * ly - dy * lx);
      if (!front && along > 0 && perp < 1.0f) c = c * 0.25f;
      canvas.blend(sx, sy, c, 0.95f * density);
    }
  }
}

void draw_planet(Canvas& canvas, const Planet& p) {
  draw_ring_part(canvas, p, false);
  const float lx = -0.80f, ly = -0.32f, lz = 0.51f;
  const float c = std::cos(p.tilt), s = std::sin(p.tilt);
  for (int sy = 0; sy < Canvas::kSamplesH; ++sy) {
    const float y = Canvas::py(sy);
    for (int sx = 0; sx < Canvas::kSamplesW; ++sx) {
      const float x = Canvas::px(sx);
      const float dx = (x - p.cx) / p.r, dy = (y - p.cy) / p.r;
      const float rr = dx * dx + dy * dy;
      if (rr >= 1.0f) continue;
      const float nz = std::sqrt(1.0f - rr);
      // Bands follow the planet's own axis, tilted like the ring.
      const float bu = dx * c + dy * s;
      const float bw = -dx * s + dy * c;
      const float lat = std::asin(std::clamp(bw, -1.0f, 1.0f)) / kPi;
      const float lon = std::atan2(bu, nz) / kPi;
      const float lit = std::max(0.0f, dx * lx + dy * ly + nz * lz);
      Rgb col = planet_bands(lat, lon) * (0.03f + 1.05f * std::pow(lit, 0.9f));
      // Thin blue atmosphere on the lit limb.
      const float rim = std::pow(1.0f - nz, 3.0f) * smoothstep(0.0f, 0.5f, lit + 0.2f);
      col = col + rgb8(90, 140, 255) * (0.8f * rim);
      // Magenta back light from the horizon glow on the dark limb.
      const float back = std::pow(1.0f - nz, 2.5f) * (1.0f - smoothstep(0.0f, 0.3f, lit)) * smoothstep(-0.2f, 0.8f, dy);
      col = col + rgb8(200, 50, 150) * (0.9f * back);
      canvas.blend(sx, sy, {clamp01(col.r), clamp01(col.g), clamp01(col.b)}, 1.0f);
    }
  }
  draw_ring_part(canvas, p, true);
}

void draw_moon(Canvas& canvas, float cx, float cy, float r) {
  for (int sy = static_cast<int>((cy - r - 1) * kSuper); sy < (cy + r + 1) * kSuper; ++sy) {
    for (int sx = static_cast<int>((cx - r - 1) * kSuper); sx < (cx + r + 1) * kSuper; ++sx) {
      const float dx = (Canvas::px(sx) - cx) / r, dy = (Canvas::py(sy) - cy) / r;
      const float rr = dx * dx + dy * dy;
      if (rr >= 1.0f) continue;
      const float nz = std::sqrt(1.0f - rr);
      const float lit = std::max(0.0f, -0.7f * dx - 0.3f * dy + 0.65f * nz);
      const float crater = fractal_noise(dx * 3.0f + 5, dy * 3.0f + 5, 311, 4);
      const Rgb base = mix(rgb8(120, 130, 170), rgb8(220, 225, 240), smoothstep(0.35f, 0.65f, crater));
      const Rgb col = base * (0.04f + 0.96f * std::pow(lit, 1.2f));
      canvas.blend(sx, sy, col, 1.0f);
    }
  }
}

// ---------------------------------------------------------------- landscape

// Height of the terrain over the floor plane at world (x, z): flat near the viewer,
// a ridged mountain range further away.
float terrain_height(float x, float z) {
  const float band = smoothstep(40.0f, 75.0f, z);
  if (band <= 0) return 0;
  float ridge = 0, amp = 1, freq = 0.032f, norm = 0;
  for (int o = 0; o < 4; ++o) {
    const float n = value_noise(x * freq + 17.3f, z * freq + 3.1f, 901u + static_cast<std::uint32_t>(o));
    ridge += amp * (1.0f - std::abs(2.0f * n - 1.0f));
    norm += amp;
    amp *= 0.36f;
    freq *= 2.1f;
  }
  ridge /= norm;
  // A valley in the middle opens the view to the horizon glow.
  const float valley = 0.05f + 1.15f * smoothstep(10.0f, 60.0f, std::abs(x));
  const float h = std::max(0.0f, ridge - 0.40f) * 22.0f * band * valley;
  return h;
}

Rgb floor_color(float x, float z, float pixel_per_unit_x, float pixel_per_unit_z) {
  const float t = smoothstep(2.0f, 60.0f, z);
  Rgb base = ramp({{0.0f, rgb8(46, 8, 72)}, {0.45f, rgb8(30, 6, 58)}, {1.0f, kHaze}}, t);
  // Grid lines of constant world width, so they thin out naturally with distance.
  constexpr float kCell = 0.55f;
  constexpr float kLine = 0.022f;
  const float gx = std::abs(x / kCell - std::round(x / kCell)) * kCell;
  const float gz = std::abs(z / kCell - std::round(z / kCell)) * kCell;
  const float lx = 1.0f - smoothstep(kLine, kLine + 0.7f / pixel_per_unit_x, gx);
  const float lz = 1.0f - smoothstep(kLine, kLine + 0.7f / pixel_per_unit_z, gz);
  const float line = std::max(lx, lz) * (1.0f - smoothstep(6.0f, 40.0f, z));
  const Rgb line_col = mix(rgb8(90, 230, 255), rgb8(255, 120, 220), smoothstep(2.0f, 30.0f, z));
  base = mix(base, line_col, line);
  return base;
}

Rgb mountain_color(float x, float z, float h) {
  const float e = 0.4f;
  const float hx = (terrain_height(x + e, z) - terrain_height(x - e, z)) / (2 * e);
  const float hz = (terrain_height(x, z + e) - terrain_height(x, z - e)) / (2 * e);
  // Normal (-hx, 1, -hz) against light from the upper left and a little behind.
  const float nx = -hx, ny = 1.0f, nz = -hz;
  const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
  const float lit = std::max(0.0f, (nx * -0.75f + ny * 0.45f + nz * 0.35f) / len / 0.95f);
  Rgb rock = mix(rgb8(14, 10, 46), rgb8(150, 125, 235), std::pow(lit, 1.4f));
  const float snow = smoothstep(4.5f, 7.0f, h + 2.5f * (value_noise(x * 0.8f, z * 0.8f, 55) - 0.5f)) *
                     smoothstep(0.6f, 0.9f, ny / len + 0.15f);
  rock = mix(rock, mix(rgb8(70, 80, 150), rgb8(235, 235, 255), lit), snow);
  const float fog = smoothstep(45.0f, 175.0f, z);
  return mix(rock, kHaze * 0.75f, fog * 0.85f);
}

// Columns of the landscape are marched front to back (voxel-space style); each sample
// row shows the nearest terrain that rises above it.
void draw_landscape(Canvas& canvas) {
  const int first_row = static_cast<int>(kHorizon * kSuper);
  for (int sx = 0; sx < Canvas::kSamplesW; ++sx) {
    const float dir = (Canvas::px(sx) - kCentreX) / kFocal;
    int limit = Canvas::kSamplesH;  // rows from here down are already drawn
    // March outwards from the depth seen at the bottom screen row.
    float z = kEye * kFocal / (kHeight - kHorizon);
    while (z < 190.0f && limit > 0) {
      const float x = dir * z;
      const float h = terrain_height(x, z);
      const float top = kHorizon + (kEye - h) * kFocal / z;
      const int row = std::max(0, static_cast<int>(std::ceil(top * kSuper - 0.5f)));
      if (row < limit) {
        const Rgb mc = h > 0.01f ? mountain_color(x, z, h) : Rgb{};
        for (int sy = row; sy < limit; ++sy) {
          const float y = Canvas::py(sy);
          if (h > 0.01f && (y < kHorizon + kEye * kFocal / z || sy < first_row)) {
            canvas.blend(sx, sy, mc, 1.0f);
          } else {
            // Floor visible below the terrain's foot: exact depth of this row.
            const float fz = kEye * kFocal / std::max(0.01f, y - kHorizon);
            canvas.blend(sx, sy, floor_color(dir * fz, fz, kFocal / fz, kEye * kFocal / (fz * fz)), 1.0f);
          }
        }
        limit = row;
      }
      z += std::max(0.02f, z * 0.004f);
    }
    // What is left between horizon and terrain is the far floor in the haze.
    for (int sy = first_row; sy < limit; ++sy) canvas.blend(sx, sy, kHaze, 1.0f);
    // The glow behind the range catches the ridge line.
    for (int k = 0; k < kSuper * 3 / 2 && limit + k < first_row; ++k) {
      const float a = 0.55f * (1.0f - static_cast<float>(k) / (kSuper * 1.5f));
      canvas.blend(sx, limit + k, rgb8(235, 130, 210), a);
    }
  }
}

// Glow over the horizon, fading to the sky colour; stops where it is too dark to see
// so the sky stays index 0 above it.
void draw_horizon_glow(Canvas& canvas) {
  for (int sy = 0; sy < static_cast<int>(kHorizon * kSuper); ++sy) {
    const float up = kHorizon - Canvas::py(sy);
    const float k = std::exp(-up / 4.5f);
    if (k < 0.035f) continue;
    const Rgb c = ramp({{0.0f, rgb8(20, 4, 40)}, {0.5f, rgb8(110, 20, 90)}, {1.0f, rgb8(255, 110, 150)}}, k);
    for (int sx = 0; sx < Canvas::kSamplesW; ++sx) canvas.blend(sx, sy, c * std::min(1.0f, k * 1.6f), 1.0f);
  }
}

// Four-pointed glint with a soft core.
void draw_sparkle(Canvas& canvas, float cx, float cy, float size) {
  const int r = static_cast<int>(size * kSuper);
  for (int sy = static_cast<int>(cy * kSuper) - r; sy <= static_cast<int>(cy * kSuper) + r; ++sy) {
    for (int sx = static_cast<int>(cx * kSuper) - r; sx <= static_cast<int>(cx * kSuper) + r; ++sx) {
      const float dx = std::abs(Canvas::px(sx) - cx), dy = std::abs(Canvas::py(sy) - cy);
      const float along_x = std::pow(std::max(0.0f, 1 - dx / size), 2.5f);
      const float along_y = std::pow(std::max(0.0f, 1 - dy / size), 2.5f);
      const float ray = std::max(std::exp(-dy / 0.45f) * along_x, std::exp(-dx / 0.45f) * along_y);
      const float core = std::exp(-(dx * dx + dy * dy) / 1.8f);
      const float a = clamp01(std::max(ray, core));
      if (a > 0.04f) canvas.add_light(sx, sy, rgb8(255, 250, 235) * a);
    }
  }
}

void draw_centered_text(Canvas& canvas, int y, std::string_view text, const TextStyle& style) {
  const int w = text_width(text, style.scale_x, style.gap);
  draw_text(canvas, (kWidth - w) / 2, y, text, style);
}

}  // namespace

IndexedPicture paint_title_picture() {
  Canvas canvas;
  draw_horizon_glow(canvas);
  draw_planet(canvas, Planet{});
  draw_moon(canvas, 286, 106, 7);
  draw_landscape(canvas);

  LogoLayout layout;
  layout.slant = 0.16f;
  const std::string_view word = "ZENOLITH";
  const float units = word_width(word, layout.spacing) + kGlyphHeight * layout.slant;
  layout.scale = 300.0f / units;
  layout.left = (kWidth - units * layout.scale) / 2.0f - 1.0f;
  layout.top = 30.0f;
  draw_logo(canvas, word, layout);
  const Point glint_h = logo_point(layout, word_width(word, layout.spacing) - 0.35f, 0.35f);
  draw_sparkle(canvas, glint_h.x, glint_h.y, 13.0f);
  const Point glint_z = logo_point(layout, 0.4f, 0.4f);
  draw_sparkle(canvas, glint_z.x, glint_z.y, 8.0f);

  TextStyle credit;
  credit.gap = 2;
  credit.top = rgb8(255, 240, 170);
  credit.bottom = rgb8(230, 110, 40);
  credit.shadow = rgb8(30, 10, 40);
  draw_centered_text(canvas, 12, "KORVANEX PRESENTS", credit);

  TextStyle subtitle;
  subtitle.gap = 2;
  subtitle.top = rgb8(170, 230, 255);
  subtitle.bottom = rgb8(60, 110, 230);
  subtitle.shadow = rgb8(20, 10, 40);
  draw_centered_text(canvas, static_cast<int>(layout.top + kGlyphHeight * layout.scale) + 9,
                     "THE ELECTRONIC MAGAZINE", subtitle);

  return quantize(downsample(canvas), 0.3f);
}

std::vector<std::uint8_t> paint_title_pcx() {
  const IndexedPicture pic = paint_title_picture();
  return encode_pcx(kWidth, kHeight, pic.pixels, pic.palette);
}

}  // namespace paint
