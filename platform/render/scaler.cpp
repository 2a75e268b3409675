/*
 * Scales a picture by looking up, for each output column and row, a tap: one or two source pixels
 * and a weight. configure() must come first, as it builds the taps and sizes the buffers. Each
 * output row is then made from one or two source rows stretched across, and the last two stretched
 * rows are kept because neighbouring output rows mostly need the same ones. scale() writes every
 * row; scale_changes() compares the source with its copy of the last picture and writes only the
 * rows that depend on a difference.
 */
#include "platform/render/scaler.h"

#include <algorithm>
#include <cstring>

namespace {

void blend_lines(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* out, int n)
{
    for (int x = 0; x < n; ++x) out[x] = blend_pixels(a[x], b[x], w);
}

} // namespace

PictureRect fit_4_3(int area_w, int area_h)
{
    PictureRect r;
    // Cross-multiplied to compare the shapes without fractions. An area of 1920x1080 gives 5760 >
    // 4320, so the height limits: the picture is 1440x1080 at x = 240.
    if (static_cast<long long>(area_w) * 3 > static_cast<long long>(area_h) * 4) {
        r.h = area_h;
        r.w = area_h * 4 / 3;
    } else {
        r.w = area_w;
        r.h = area_w * 3 / 4;
    }
    r.x = (area_w - r.w) / 2;
    r.y = (area_h - r.h) / 2;
    return r;
}

void RowSpans::add(int first, int last)
{
    // Runs must be added from top to bottom, since only the last span is checked for touching or
    // overlapping the new one.
    if (count > 0 && spans[count - 1].last >= first) {
        spans[count - 1].last = std::max(spans[count - 1].last, last);
        return;
    }
    if (count == max_spans) {
        // Out of room: the last span grows over the gap.
        spans[count - 1].last = last;
        return;
    }
    spans[count++] = {first, last};
}

void Scaler::axis_taps(int n, int m, ScaleMode mode, std::vector<Tap>& taps)
{
    taps.resize(static_cast<std::size_t>(m));
    if (mode == ScaleMode::nearest) {
        for (int o = 0; o < m; ++o) {
            // The source pixel under the output pixel's centre: from 320 to 640, output 3 gives 7
            // * 320 / 1280 = 1.
            const int a = std::min(n - 1, static_cast<int>((2LL * o + 1) * n / (2LL * m)));
            taps[o] = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(a), 0};
        }
        return;
    }
    // Bilinear over the source upscaled k times with hard edges (k = 1: plain bilinear). The
    // output pixel's centre falls at p = ((2o + 1) * n * k - m) / 2m in the upscaled picture.
    const long long k = mode == ScaleMode::sharp ? std::max(1, (m + n - 1) / n) : 1;
    // From 200 to 500 in sharp mode k is 3, so big = 600 and den = 1000. Output 2 has num = 2500,
    // so i = 2 and rem = 500: an even blend (w = 128) of source pixels 0 and 1. Output 0 has i =
    // 0, and both neighbours lie in source pixel 0, so it stays unblended.
    const long long big = n * k, den = 2LL * m;
    for (int o = 0; o < m; ++o) {
        long long num = (2LL * o + 1) * big - m;
        if (num < 0) num = 0;
        long long i = num / den, rem = num % den;
        // Past the last centre the edge pixel is used alone; this also keeps b from reaching n.
        if (i >= big - 1) {
            i = big - 1;
            rem = 0;
        }
        int a = static_cast<int>(i / k), b = static_cast<int>((i + 1) / k);
        int w = static_cast<int>((rem * 256 + den / 2) / den);
        // Rounding can carry the weight up to 256, which is wholly the second pixel.
        if (w == 256) {
            a = b;
            w = 0;
        }
        // An unblended tap always ends with a == b and w == 0. The single-column test and the
        // comparisons of neighbouring rows' taps rely on this one form.
        if (w == 0 || a == b) {
            b = a;
            w = 0;
        }
        taps[o] = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(w)};
    }
}

void Scaler::configure(int src_w, int src_h, int dst_w, int dst_h, ScaleMode mode)
{
    if (src_w == src_w_ && src_h == src_h_ && dst_w == dst_w_ && dst_h == dst_h_ && mode == mode_) return;
    have_previous_ = false;
    src_w_ = src_w;
    src_h_ = src_h;
    dst_w_ = dst_w;
    dst_h_ = dst_h;
    mode_ = mode;
    axis_taps(src_w, dst_w, mode, columns_);
    axis_taps(src_h, dst_h, mode, rows_);
    columns_single_ = std::all_of(columns_.begin(), columns_.end(), [](const Tap& t) { return t.w == 0; });
    for (auto& line : line_) line.assign(static_cast<std::size_t>(dst_w), 0);
    previous_.assign(static_cast<std::size_t>(src_w) * src_h, 0);
    changed_.assign(static_cast<std::size_t>(src_h), 1);
}

const std::uint32_t* Scaler::horizontal(const std::uint32_t* src, int row)
{
    for (int i = 0; i < 2; ++i)
        if (line_row_[i] == row) {
            // The other slot is the next to be overwritten, so the row just returned survives one
            // more call. write_row needs this: it still holds the pointer to row a while it asks
            // for row b.
            next_line_ = 1 - i;
            return line_[i].data();
        }
    const int slot = next_line_;
    next_line_ = 1 - slot;
    line_row_[slot] = row;
    std::uint32_t* out = line_[slot].data();
    const std::uint32_t* in = src + static_cast<std::size_t>(row) * src_w_;
    const Tap* t = columns_.data();
    if (columns_single_)
        for (int x = 0; x < dst_w_; ++x) out[x] = in[t[x].a];
    else
        for (int x = 0; x < dst_w_; ++x) out[x] = blend_pixels(in[t[x].a], in[t[x].b], t[x].w);
    return out;
}

void Scaler::write_row(const std::uint32_t* src, int y, std::uint32_t* out)
{
    const Tap t = rows_[y];
    const std::uint32_t* a = horizontal(src, t.a);
    if (t.w == 0) {
        std::memcpy(out, a, static_cast<std::size_t>(dst_w_) * 4);
        return;
    }
    const std::uint32_t* b = horizontal(src, t.b);
    blend_lines(a, b, t.w, out, dst_w_);
}

void Scaler::scale(const std::uint32_t* src, std::uint32_t* dst, std::size_t dst_pitch)
{
    // The source drawn here is not copied to previous_, so a later scale_changes() cannot compare
    // against it and has to write everything.
    have_previous_ = false;
    // Kept lines are known only by row number, so they must be dropped whenever the source may
    // hold a new picture.
    line_row_[0] = line_row_[1] = -1;
    for (int y = 0; y < dst_h_; ++y) {
        std::uint32_t* out = dst + y * dst_pitch;
        const Tap t = rows_[y];
        if (y > 0 && t.a == rows_[y - 1].a && t.b == rows_[y - 1].b && t.w == rows_[y - 1].w)
            std::memcpy(out, out - dst_pitch, static_cast<std::size_t>(dst_w_) * 4);
        else
            write_row(src, y, out);
    }
}

RowSpans Scaler::scale_changes(const std::uint32_t* src, std::uint32_t* dst, std::size_t dst_pitch)
{
    const std::size_t row_bytes = static_cast<std::size_t>(src_w_) * 4;
    for (int r = 0; r < src_h_; ++r) {
        const std::uint32_t* in = src + static_cast<std::size_t>(r) * src_w_;
        std::uint32_t* kept = previous_.data() + static_cast<std::size_t>(r) * src_w_;
        const bool differs = !have_previous_ || std::memcmp(in, kept, row_bytes) != 0;
        changed_[r] = differs;
        if (differs) std::memcpy(kept, in, row_bytes);
    }
    have_previous_ = true;
    line_row_[0] = line_row_[1] = -1;
    RowSpans spans;
    int run_start = -1;
    bool previous_written = false;
    for (int y = 0; y < dst_h_; ++y) {
        const Tap t = rows_[y];
        // The second source row counts only when it has weight.
        const bool dirty = changed_[t.a] || (t.w != 0 && changed_[t.b]);
        if (dirty) {
            std::uint32_t* out = dst + y * dst_pitch;
            const Tap p = y > 0 ? rows_[y - 1] : Tap{};
            // At y = 0 previous_written is false, which keeps the copy from reading above the
            // output's first row.
            if (previous_written && t.a == p.a && t.b == p.b && t.w == p.w)
                std::memcpy(out, out - dst_pitch, static_cast<std::size_t>(dst_w_) * 4);
            else
                write_row(src, y, out);
            if (run_start < 0) run_start = y;
        } else if (run_start >= 0) {
            spans.add(run_start, y);
            run_start = -1;
        }
        previous_written = dirty;
    }
    // A run that reaches the bottom has no clean row after it to close it.
    if (run_start >= 0) spans.add(run_start, dst_h_);
    return spans;
}
