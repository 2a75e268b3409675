/*
 * Builds the logo's letters from polygons and paints them as shaded metal. draw_logo lays out the
 * word, tests each sample of a work area against the outlines, and turns the resulting mask into
 * two distance fields. The field outside the letters shapes the shadow and rim, while the one
 * inside gives the slopes that light the bevel and the extrusion. The passes run from back to
 * front, so later ones cover earlier ones.
 */
#include "logo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace paint {
namespace {

constexpr float H = kGlyphHeight;
constexpr float T = 2.75f;   // stroke thickness
constexpr float MT = 2.4f;   // thickness of the middle bars of E and H

// The corners run in the same direction as those of the other solid outlines here, so overlapping
// strokes add to the winding number instead of cancelling.
std::vector<Point> rect(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The sign tells the contour's direction: rect(0, 0, 2, 3) gives +6, and the same points reversed
// give -6.
float signed_area(const std::vector<Point>& c) {
  float a = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const Point p = c[i];
    const Point q = c[(i + 1) % c.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a * 0.5f;
}

// Orients a contour against the reference so that it cuts a hole.
std::vector<Point> hole(std::vector<Point> c, const std::vector<Point>& outer) {
  if ((signed_area(c) > 0) == (signed_area(outer) > 0)) std::reverse(c.begin(), c.end());
  return c;
}

// Here c is the length cut from each side at a corner, so it must not exceed half the shorter
// side.
std::vector<Point> octagon(float x0, float y0, float x1, float y1, float c) {
  return {{x0 + c, y0}, {x1 - c, y0}, {x1, y0 + c}, {x1, y1 - c},
          {x1 - c, y1}, {x0 + c, y1}, {x0, y1 - c}, {x0, y0 + c}};
}

// Squared Euclidean distance transform along one line (Felzenszwalb and Huttenlocher).
void edt_line(const double* f, double* d, int n, int* v, double* z) {
  // Gives the position where the parabolas rooted at q and p cross. With equal f at 0 and 4 this
  // is 16 / 8 = 2, halfway between them.
  auto cut = [&](int q, int p) {
    return ((f[q] + static_cast<double>(q) * q) - (f[p] + static_cast<double>(p) * p)) / (2.0 * (q - p));
  };
  // v lists the roots of the parabolas that form the lower envelope, and parabola k is lowest
  // between z[k] and z[k + 1]. This is why z needs n + 1 places.
  int k = 0;
  v[0] = 0;
  z[0] = -std::numeric_limits<double>::infinity();
  z[1] = std::numeric_limits<double>::infinity();
  for (int q = 1; q < n; ++q) {
    double s = cut(q, v[k]);
    // The newest parabola hides the previous one entirely if it crosses it before that one's range
    // begins. The loop stops at k = 0 because z[0] is minus infinity.
    while (s <= z[k]) {
      --k;
      s = cut(q, v[k]);
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = std::numeric_limits<double>::infinity();
  }
  // The second pass walks the envelope from left to right, so k only moves forward and the whole
  // line takes linear time.
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const double dq = q - v[k];
    d[q] = dq * dq + f[v[k]];
  }
}

// Distance (in samples) from every sample to the nearest sample where target is true.
std::vector<float> distance_to(const std::vector<char>& target, int w, int h) {
  // This must be finite, because edt_line subtracts two such values and infinity minus infinity is
  // not a number. It also has to exceed any squared distance in the work area.
  const double big = 1e18;
  std::vector<double> g(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) g[i] = target[i] ? 0.0 : big;
  const auto n = static_cast<std::size_t>(std::max(w, h));
  std::vector<double> f(n), d(n), z(n + 1);
  std::vector<int> v(n);
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) f[static_cast<std::size_t>(y)] = g[static_cast<std::size_t>(y) * w + x];
    edt_line(f.data(), d.data(), h, v.data(), z.data());
    for (int y = 0; y < h; ++y) g[static_cast<std::size_t>(y) * w + x] = d[static_cast<std::size_t>(y)];
  }
  for (int y = 0; y < h; ++y) {
    double* row = &g[static_cast<std::size_t>(y) * w];
    // The row is copied first because edt_line writes its result into row while still reading its
    // input.
    std::copy(row, row + w, f.begin());
    edt_line(f.data(), row, w, v.data(), z.data());
  }
  std::vector<float> out(g.size());
  for (std::size_t i = 0; i < g.size(); ++i) out[i] = static_cast<float>(std::sqrt(g[i]));
  return out;
}

// Reflected environment of the chrome: deep blue sky brightening to a white horizon,
// a sharp dark horizon line, then warm ground rising to pale gold.
Rgb chrome_env(float t) {
  return ramp({{0.00f, rgb8(10, 18, 80)},
               {0.18f, rgb8(40, 80, 190)},
               {0.36f, rgb8(120, 175, 250)},
               {0.50f, rgb8(235, 245, 255)},
               {0.535f, rgb8(255, 255, 255)},
               {0.55f, rgb8(50, 22, 36)},
               {0.64f, rgb8(110, 45, 40)},
               {0.80f, rgb8(220, 120, 50)},
               {0.92f, rgb8(250, 200, 110)},
               {1.00f, rgb8(255, 240, 190)}},
              t);
}

}  // namespace

// Coordinates run down from the cap line at 0 to the baseline at H. Each case sets the advance
// width as well as the contours.
Glyph logo_glyph(char letter) {
  Glyph g;
  switch (letter) {
    case 'Z': {
      const float w = 8.0f, d = 3.7f;
      g.width = w;
      // d is the diagonal's horizontal thickness: it spans 4.3 to 8 below the top bar and 0 to 3.7
      // above the bottom one.
      g.contours.push_back({{0, 0}, {w, 0}, {w, T}, {d, H - T}, {w, H - T}, {w, H}, {0, H},
                            {0, H - T}, {w - d, T}, {0, T}});
      break;
    }
    case 'E': {
      const float w = 7.0f;
      g.width = w;
      g.contours.push_back(rect(0, 0, T, H));
      g.contours.push_back(rect(0, 0, w, T));
      g.contours.push_back(rect(0, H / 2 - MT / 2, w * 0.84f, H / 2 + MT / 2));
      g.contours.push_back(rect(0, H - T, w, H));
      break;
    }
    case 'N': {
      const float w = 8.2f, d = 3.5f;
      g.width = w;
      g.contours.push_back(rect(0, 0, T, H));
      g.contours.push_back(rect(w - T, 0, w, H));
      // The slanted stroke overlaps both posts, which the nonzero winding rule merges into one
      // shape.
      g.contours.push_back({{0, 0}, {d, 0}, {w, H}, {w - d, H}});
      break;
    }
    case 'O': {
      const float w = 8.4f;
      g.width = w;
      auto outer = octagon(0, 0, w, H, 2.6f);
      // The inner contour runs against the outer one, so the winding inside it is 1 - 1 = 0 and
      // the middle stays empty.
      auto inner = hole(octagon(T, T, w - T, H - T, 1.0f), outer);
      g.contours.push_back(std::move(outer));
      g.contours.push_back(std::move(inner));
      break;
    }
    case 'L': {
      const float w = 6.8f;
      g.width = w;
      g.contours.push_back(rect(0, 0, T, H));
      g.contours.push_back(rect(0, H - T, w, H));
      break;
    }
    case 'I': {
      g.width = T;
      g.contours.push_back(rect(0, 0, T, H));
      break;
    }
    case 'T': {
      const float w = 8.0f;
      g.width = w;
      g.contours.push_back(rect(0, 0, w, T));
      g.contours.push_back(rect(w / 2 - T / 2, 0, w / 2 + T / 2, H));
      break;
    }
    case 'H': {
      const float w = 8.2f;
      g.width = w;
      g.contours.push_back(rect(0, 0, T, H));
      g.contours.push_back(rect(w - T, 0, w, H));
      g.contours.push_back(rect(0, H / 2 - MT / 2, w, H / 2 + MT / 2));
      break;
    }
    default:
      throw std::invalid_argument("logo_glyph: letter not in the logo alphabet");
  }
  return g;
}

// Counts the edges that cross the point's height to its right, +1 for increasing y and -1 for
// decreasing y. Each edge includes its smaller y but not its larger one, so a shared vertex is not
// counted twice and horizontal edges drop out.
bool glyph_contains(const Glyph& glyph, Point p) {
  int winding = 0;
  for (const auto& c : glyph.contours) {
    for (std::size_t i = 0; i < c.size(); ++i) {
      const Point a = c[i];
      const Point b = c[(i + 1) % c.size()];
      const float cross = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
      if (a.y <= p.y) {
        if (b.y > p.y && cross > 0) ++winding;
      } else if (b.y <= p.y && cross < 0) {
        --winding;
      }
    }
  }
  return winding != 0;
}

// The shear is zero at the baseline and greatest at the cap line. With slant 0.2 and scale 4, the
// top left corner moves right by 10 * 0.2 * 4 = 8 pixels. The design lambda in draw_logo is the
// inverse and must change with it.
Point logo_point(const LogoLayout& layout, float x, float y) {
  return {layout.left + (x + (H - y) * layout.slant) * layout.scale, layout.top + y * layout.scale};
}

// Spacing goes between letters only: "IT" at 1.1 is 2.75 + 1.1 + 8 = 11.85.
float word_width(std::string_view word, float spacing) {
  float w = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    w += logo_glyph(word[i]).width + (i + 1 < word.size() ? spacing : 0.0f);
  }
  return w;
}

// An unknown letter throws while the glyphs are collected, before the canvas is touched.
void draw_logo(Canvas& canvas, std::string_view word, const LogoLayout& layout) {
  std::vector<Glyph> glyphs;
  std::vector<float> starts;
  float pen = 0;
  for (char ch : word) {
    glyphs.push_back(logo_glyph(ch));
    starts.push_back(pen);
    pen += glyphs.back().width + layout.spacing;
  }
  // The loop also adds spacing after the last letter, which is taken off here.
  const float total = pen - layout.spacing;

  // Work area in samples: the word plus room for the shadow and the rim.
  constexpr float kMargin = 10.0f;
  const int sx0 = std::max(0, static_cast<int>((layout.left - kMargin) * kSuper));
  const int sy0 = std::max(0, static_cast<int>((layout.top - kMargin) * kSuper));
  const int sx1 = std::min(Canvas::kSamplesW,
                           static_cast<int>((layout.left + (total + H * layout.slant) * layout.scale +
                                             kMargin) * kSuper));
  const int sy1 = std::min(Canvas::kSamplesH,
                           static_cast<int>((layout.top + H * layout.scale + kMargin) * kSuper));
  const int w = sx1 - sx0;
  const int h = sy1 - sy0;

  auto design = [&](float x, float y) {
    // The height comes first because the shear to undo depends on it.
    const float v = (y - layout.top) / layout.scale;
    const float u = (x - layout.left) / layout.scale - (H - v) * layout.slant;
    return Point{u, v};
  };
  auto inside_at = [&](float x, float y) {
    const Point p = design(x, y);
    if (p.y < 0 || p.y > H) return false;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      const float lx = p.x - starts[i];
      // The width test only skips letters that are out of reach. Its small tolerance lets rounded
      // edge positions through to glyph_contains, which decides.
      if (lx >= -0.01f && lx <= glyphs[i].width + 0.01f && glyph_contains(glyphs[i], {lx, p.y})) return true;
    }
    return false;
  };

  std::vector<char> inside(static_cast<std::size_t>(w) * h), outside(inside.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool in = inside_at(Canvas::px(sx0 + x), Canvas::py(sy0 + y));
      inside[static_cast<std::size_t>(y) * w + x] = in;
      outside[static_cast<std::size_t>(y) * w + x] = !in;
    }
  }
  const auto depth = distance_to(outside, w, h);  // inside: samples to the letter edge
  const auto gap = distance_to(inside, w, h);     // outside: samples to the nearest letter
  // Clamping lets the slope and shadow lookups reach past the work area and read its border value.
  auto at = [&](const std::vector<float>& f, int x, int y) {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return f[static_cast<std::size_t>(y) * w + x];
  };

  // Drop shadow: the letter shapes moved down-right, darkening what lies behind.
  const int shx = static_cast<int>(std::lround(4.5f * kSuper));
  const int shy = static_cast<int>(std::lround(4.5f * kSuper));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Reading 27 samples up and to the left moves the shape down and to the right. The edge
      // fades over 1.5 pixels, so at 0.75 pixels the opacity is half of 0.9.
      const float g = at(gap, x - shx, y - shy) / kSuper;  // distance of the shifted shape, px
      const float a = 1.0f - smoothstep(0.0f, 1.5f, g);
      if (a > 0) canvas.blend(sx0 + x, sy0 + y, rgb8(12, 8, 40), 0.9f * a);
    }
  }

  // Solid extrusion behind the face, going back to the lower right; the underside
  // catches more light than the right-hand sides.
  const int extrude = static_cast<int>(std::lround(3.0f * kSuper));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (inside[static_cast<std::size_t>(y) * w + x]) continue;
      for (int k = 1; k <= extrude; ++k) {
        // Searches diagonally up and left for the face; the first hit is the nearest, so the break
        // keeps the front part of the extrusion.
        if (x - k < 0 || y - k < 0 || !inside[static_cast<std::size_t>(y - k) * w + (x - k)]) continue;
        const float gx = at(depth, x - k + 2, y - k) - at(depth, x - k - 2, y - k);
        const float gy = at(depth, x - k, y - k + 2) - at(depth, x - k, y - k - 2);
        // Depth falls towards an edge, so a bottom edge has negative gy and gives about 1, while a
        // right edge has negative gx and gives about 0. The small term avoids dividing by zero
        // where the slope vanishes.
        const float under = clamp01(0.5f + 0.5f * (-gy + gx) / (std::abs(gx) + std::abs(gy) + 1e-3f));
        const float back = static_cast<float>(k) / static_cast<float>(extrude);
        Rgb side = mix(rgb8(40, 34, 96), rgb8(120, 84, 130), under);
        side = side * (1.0f - 0.55f * back);
        canvas.blend(sx0 + x, sy0 + y, side, 1.0f);
        break;
      }
    }
  }

  const float bevel = 2.8f * kSuper;  // bevel width in samples
  // Close to unit length, with negative y pointing up and positive z towards the viewer. The
  // products below rely on that length.
  const float lx = -0.48f, ly = -0.70f, lz = 0.53f;  // light from the upper left
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (!inside[i]) {
        // Thin dark rim keeps the letters apart from anything behind them.
        const float g = gap[i] / kSuper;
        // Drawn after the extrusion pass so that the rim darkens the extrusion too.
        if (g < 0.9f) canvas.blend(sx0 + x, sy0 + y, rgb8(4, 2, 14), 0.8f);
        continue;
      }
      const float d = depth[i];
      float nx = 0, ny = 0, nz = 1;
      if (d < bevel) {
        // The two samples lie 4 apart, so the factor 0.25 makes this a slope per sample.
        const float gx = (at(depth, x + 2, y) - at(depth, x - 2, y)) * 0.25f;
        const float gy = (at(depth, x, y + 2) - at(depth, x, y - 2)) * 0.25f;
        // Bevel rounds off slightly into the face.
        const float slope = 1.1f * (1.0f - 0.55f * smoothstep(bevel * 0.5f, bevel, d));
        // Depth grows inwards, so the minus sign tilts the normal outwards. The slope factor eases
        // from 1.1 to 0.495 across the inner half of the bevel.
        nx = -gx * slope;
        ny = -gy * slope;
        const float len = std::sqrt(nx * nx + ny * ny + 1.0f);
        nx /= len;
        ny /= len;
        nz = 1.0f / len;
      }
      // Reflection of the view ray (0,0,1) about the normal.
      const float rx = 2 * nz * nx, ry = 2 * nz * ny, rz = 2 * nz * nz - 1;
      // On the flat face ry is 0 and the colour follows height alone; a bevel facing up shifts
      // towards the sky and one facing down towards the ground.
      const float v = design(Canvas::px(sx0 + x), Canvas::py(sy0 + y)).y / H;
      Rgb c = chrome_env(clamp01(v + 0.36f * ry));
      // Subtracting lz makes the flat face exactly 1, so only the bevels become lighter or darker.
      const float diffuse = 1.0f + 0.55f * ((nx * lx + ny * ly + nz * lz) - lz);
      c = c * std::max(0.25f, diffuse);
      // Negative values are cut off first, since an even power would turn them into highlights on
      // the side facing away.
      const float specular = std::pow(std::max(0.0f, rx * lx + ry * ly + rz * lz), 30.0f);
      c = c + Rgb{1, 1, 1} * (0.9f * specular);
      // Bright edge line where the upper bevels meet the outline.
      const float rim = std::exp(-std::pow((d / kSuper - 0.45f) / 0.35f, 2.0f)) *
                        clamp01(-(nx * 0.6f + ny * 0.8f) * 1.6f);
      // The line peaks 0.45 pixels inside the outline and vanishes on bevels facing down and
      // right.
      c = mix(c, Rgb{1, 1, 1}, 0.8f * rim);
      canvas.blend(sx0 + x, sy0 + y, {clamp01(c.r), clamp01(c.g), clamp01(c.b)}, 1.0f);
    }
  }
}

}  // namespace paint
