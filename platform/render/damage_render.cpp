/*
 * Redraws only what changed since the last frame. update_source compares the frame with saved
 * copies of its pixels or text, colours and cursor, repaints the differing runs into source_ and
 * gathers them as rectangles; update then scales those rectangles into the caller's buffer and
 * returns the output areas touched. The buffer must therefore still hold the previous picture,
 * except when full_ is set, which repaints it whole. Each saved copy is renewed only after it has
 * been compared, as the tests need the old values.
 */
#include "platform/render/damage_render.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "platform/render/frame_render.h"
#include "platform/machine/devices/vga.h"

namespace {

// Unchanged pixels (or text cells) up to this many between two changed ones stay in one rectangle:
// fewer, slightly larger rectangles cost less to send than many small ones.
constexpr int pixel_gap = 8;
constexpr int cell_gap = 1;

// The output range [first, last] that reads source indices [s0, s1); first > last when none does.
void output_range(const std::vector<int>& first_of, const std::vector<int>& last_of, int s0, int s1, int& first,
                  int& last)
{
    first = INT_MAX;
    last = -1;
    for (int s = s0; s < s1; ++s) {
        first = std::min(first, first_of[static_cast<std::size_t>(s)]);
        last = std::max(last, last_of[static_cast<std::size_t>(s)]);
    }
}

// Turns the taps round: for each source index, the first and last output index that reads it as a
// or b. Taps (0,1) and (1,2) give source 1 the outputs 0 to 1; an index that no tap reads keeps
// INT_MAX and -1. A b of weight 0 counts too, which can only widen the range.
void reading_ranges(const std::vector<Scaler::Tap>& taps, int n, std::vector<int>& first_of, std::vector<int>& last_of)
{
    first_of.assign(static_cast<std::size_t>(n), INT_MAX);
    last_of.assign(static_cast<std::size_t>(n), -1);
    for (int o = 0; o < static_cast<int>(taps.size()); ++o) {
        for (const int s : {static_cast<int>(taps[o].a), static_cast<int>(taps[o].b)}) {
            first_of[static_cast<std::size_t>(s)] = std::min(first_of[static_cast<std::size_t>(s)], o);
            last_of[static_cast<std::size_t>(s)] = std::max(last_of[static_cast<std::size_t>(s)], o);
        }
    }
}

// The first index from x on where a and b differ, n when none; eight bytes at a time.
int next_difference(const std::uint8_t* a, const std::uint8_t* b, int x, int n)
{
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 8 <= n; x += 8) {
            std::uint64_t u, v;
            std::memcpy(&u, a + x, 8);
            std::memcpy(&v, b + x, 8);
            // On a little-endian host the lowest set bit of the difference lies in the first
            // differing byte: a first difference in byte 3 leaves 24 to 31 zero bits below it, and
            // dividing by 8 gives 3.
            if (u != v) return x + std::countr_zero(u ^ v) / 8;
        }
    }
    for (; x < n; ++x)
        if (a[x] != b[x]) return x;
    return n;
}

// The end of the run of changes that starts at start (which differs): it goes on past unchanged
// indices while the next change is at most gap away.
template <class Differs> int run_end(int start, int n, int gap, Differs differs)
{
    int last = start;
    // With a gap of 8, changes at 10 and 18 make one run that ends at 19; a change at 19 instead
    // of 18 would start a new one.
    for (int i = start + 1; i < n && i - last <= gap; ++i)
        if (differs(i)) last = i;
    return last + 1;
}

} // namespace

void DamageRenderer::configure(int out_w, int out_h, ScaleMode mode)
{
    if (out_w == out_w_ && out_h == out_h_ && mode == mode_) return;
    out_w_ = out_w;
    out_h_ = out_h;
    mode_ = mode;
    taps_src_w_ = taps_src_h_ = 0;   // the taps are made again for the next frame's size
    full_ = true;
}

void DamageRenderer::add_source(int x0, int y0, int x1, int y1)
{
    // Changes come band by band (a row, or a row of text cells) from the top: the rectangles the
    // band above touched are the ones this band may continue.
    if (y0 != band_top_) {
        // Only a band that ended exactly at y0 can be continued; an unchanged row in between
        // leaves nothing above to join.
        above_count_ = band_bottom_ == y0 ? band_count_ : 0;
        std::copy_n(band_, above_count_, above_);
        band_count_ = 0;
        band_top_ = y0;
        band_bottom_ = y1;
    }
    int index = -1;
    for (int i = 0; i < above_count_ && index < 0; ++i) {
        DamageRect& r = source_rects_[static_cast<std::size_t>(above_[i])];
        // A rectangle already continued by this band now ends at y1, so this test keeps a second
        // run of the same band from taking it again.
        if (r.y + r.h == y0 && x0 <= r.x + r.w + pixel_gap && x1 >= r.x - pixel_gap) {
            // Continue a rectangle that ends just above and overlaps (or nearly) in x.
            const int left = std::min(r.x, x0), right = std::max(r.x + r.w, x1);
            r.x = left;
            r.w = right - left;
            r.h = y1 - r.y;
            index = above_[i];
        }
    }
    if (index < 0 && static_cast<int>(source_rects_.size()) == max_rects) {
        // The list is full, so the last rectangle grows to take in the new one. It may then cover
        // unchanged pixels, which costs time but shows nothing wrong, as source_ holds their
        // colours too.
        DamageRect& r = source_rects_.back();
        const int left = std::min(r.x, x0), right = std::max(r.x + r.w, x1);
        const int top = std::min(r.y, y0), bottom = std::max(r.y + r.h, y1);
        r = DamageRect{left, top, right - left, bottom - top};
        return;
    }
    if (index < 0) {
        index = static_cast<int>(source_rects_.size());
        source_rects_.push_back(DamageRect{x0, y0, x1 - x0, y1 - y0});
    }
    if (band_count_ < max_rects) band_[band_count_++] = index;
}

void DamageRenderer::graphics_damage(const DisplayFrame& f, bool full)
{
    bool colour_changed[256] = {};
    int colours = 0;
    const bool same_colours = !full && std::memcmp(f.dac, last_dac_, sizeof last_dac_) == 0;
    for (int i = 0; i < 256 && !same_colours; ++i) {
        colour_changed[i] = full || std::memcmp(f.dac + 3 * i, last_dac_ + 3 * i, 3) != 0;
        if (colour_changed[i]) {
            // palette_ is kept from frame to frame, so only the changed colours are converted.
            palette_[i] = register_rgb(f.dac, i);
            ++colours;
        }
    }
    if (full || colours > 64) {
        // A fade: every pixel anew.
        for (int i = 0; i < 64000; ++i) source_[static_cast<std::size_t>(i)] = palette_[f.graphics[i]];
        std::memcpy(last_graphics_, f.graphics, sizeof last_graphics_);
        add_source(0, 0, 320, 200);
        return;
    }
    for (int y = 0; y < 200; ++y) {
        const std::uint8_t* now = f.graphics + y * 320;
        std::uint8_t* was = last_graphics_ + y * 320;
        if (colours == 0 && std::memcmp(now, was, 320) == 0) continue;
        // A pixel whose index stayed the same still needs painting when the colour behind that
        // index changed.
        auto differs = [&](int x) { return now[x] != was[x] || colour_changed[now[x]]; };
        for (int x = 0; x < 320;) {
            if (colours == 0)
                x = next_difference(now, was, x, 320);
            else
                while (x < 320 && !differs(x)) ++x;
            if (x == 320) break;
            const int start = x;
            const int end = run_end(x, 320, pixel_gap, differs);
            std::uint32_t* out = source_.data() + y * 320;
            for (int i = start; i < end; ++i) out[i] = palette_[now[i]];
            // Pixels outside the runs already agree, so copying the runs alone makes the saved row
            // match the new frame.
            std::memcpy(was + start, now + start, static_cast<std::size_t>(end - start));
            add_source(start, y, end, y + 1);
            x = end;
        }
    }
}

void DamageRenderer::text_damage(const DisplayFrame& f, bool full)
{
    // No record is kept of which cells use a colour, so one changed text colour repaints the whole
    // screen.
    for (int c = 0; c < 16 && !full; ++c) {
        const int reg = vga_text_colour_register(c);
        full = std::memcmp(f.dac + 3 * reg, last_dac_ + 3 * reg, 3) != 0;
    }
    if (full) {
        for (int row = 0; row < 25; ++row) render_text_cells(f, row, 0, 80, source_.data());
        std::memcpy(last_text_, f.text, sizeof last_text_);
        add_source(0, 0, 720, 400);
        return;
    }
    const bool blink_turned = text_blink_shown(f.number) != text_blink_shown(last_number_);
    // The cursor's cells, before and now, when anything about it changed.
    const std::uint8_t cursor[4] = {f.cursor_column, f.cursor_row, f.cursor_start, f.cursor_end};
    const bool cursor_changed = text_cursor_shown(f.number) != text_cursor_shown(last_number_) ||
                                std::memcmp(cursor, last_cursor_, sizeof cursor) != 0;
    for (int row = 0; row < 25; ++row) {
        const std::uint8_t* now = f.text + row * 160;
        std::uint8_t* was = last_text_ + row * 160;
        // The cursor is not part of the text bytes, so its old row and its new one are searched
        // even when their text is equal.
        const bool cursor_row = cursor_changed && (row == cursor[1] || row == last_cursor_[1]);
        if (!blink_turned && !cursor_row && std::memcmp(now, was, 160) == 0) continue;
        auto differs = [&](int c) {
            // A cell is two bytes, character then attribute; bit 7 of the attribute marks the
            // cells that a turn of the blink changes.
            return now[2 * c] != was[2 * c] || now[2 * c + 1] != was[2 * c + 1] ||
                   (blink_turned && (now[2 * c + 1] & 0x80)) ||
                   (cursor_row && ((row == cursor[1] && c == cursor[0]) ||
                                   (row == last_cursor_[1] && c == last_cursor_[0])));
        };
        for (int c = 0; c < 80;) {
            while (c < 80 && !differs(c)) ++c;
            if (c == 80) break;
            const int start = c;
            const int end = run_end(c, 80, cell_gap, differs);
            render_text_cells(f, row, start, end, source_.data());
            std::memcpy(was + 2 * start, now + 2 * start, static_cast<std::size_t>(2 * (end - start)));
            // Cells are 9 by 16 pixels: cells 2 and 3 of row 3 give x 18 to 36 and y 48 to 64, the
            // ends exclusive.
            add_source(start * 9, row * 16, end * 9, row * 16 + 16);
            c = end;
        }
    }
}

const std::vector<DamageRect>& DamageRenderer::update_source(const DisplayFrame& f)
{
    source_rects_.clear();
    // No band has its top at -1, so the first change opens a new band with nothing above it.
    band_top_ = band_bottom_ = -1;
    band_count_ = above_count_ = 0;
    bool full = !have_last_ || f.mode != last_mode_;
    const int w = f.mode == 0x13 ? 320 : 720, h = f.mode == 0x13 ? 200 : 400;
    if (w != src_w_ || h != src_h_) {
        src_w_ = w;
        src_h_ = h;
        source_.assign(static_cast<std::size_t>(w) * h, 0);
        full = true;
    }
    if (f.mode == 0x13)
        graphics_damage(f, full);
    else
        text_damage(f, full);
    // Saved only now, because both damage methods compare with the last frame's colours, number or
    // cursor.
    last_mode_ = f.mode;
    std::memcpy(last_dac_, f.dac, sizeof last_dac_);
    last_number_ = f.number;
    last_cursor_[0] = f.cursor_column;
    last_cursor_[1] = f.cursor_row;
    last_cursor_[2] = f.cursor_start;
    last_cursor_[3] = f.cursor_end;
    have_last_ = true;
    return source_rects_;
}

const std::uint32_t* DamageRenderer::line(int slot, int row, int x0, int x1)
{
    std::uint32_t* out = lines_[slot].data();
    // The slot holds only the columns x0 to x1 of its row, so it can be reused only within one
    // scale_rect call, which empties both slots before its first use.
    if (line_row_[slot] == row) return out;
    line_row_[slot] = row;
    const std::uint32_t* in = source_.data() + static_cast<std::size_t>(row) * src_w_;
    const Scaler::Tap* t = columns_.data();
    for (int x = x0; x < x1; ++x) out[x] = t[x].w ? blend_pixels(in[t[x].a], in[t[x].b], t[x].w) : in[t[x].a];
    return out;
}

void DamageRenderer::scale_rect(const DamageRect& r, std::uint32_t* out, std::size_t pitch)
{
    int x0, x1, y0, y1;
    output_range(column_first_, column_last_, r.x, r.x + r.w, x0, x1);
    output_range(row_first_, row_last_, r.y, r.y + r.h, y0, y1);
    // When the picture is smaller than the source, a narrow change may fall on source pixels that
    // no output pixel reads.
    if (x0 > x1 || y0 > y1) return;
    ++x1;
    ++y1;
    add_output(DamageRect{picture_.x + x0, picture_.y + y0, x1 - x0, y1 - y0});
    // blended_before_ counts the blended columns left of each index, so equal counts mean there
    // are none from x0 up to x1. Weights 0, 0, 5, 0 give counts 0, 0, 0, 1, 1: columns 0 and 1
    // alone take this path, columns 1 and 2 do not.
    if (blended_before_[static_cast<std::size_t>(x1)] == blended_before_[static_cast<std::size_t>(x0)]) {
        // Each of these columns repeats one source column: the rows are blended at the source's
        // width (the same sums), then spread across.
        const std::uint16_t* column = column_source_.data();
        // This relies on source columns that never fall from left to right: the first and last
        // output columns then bound the stretch of mixed_ to fill.
        const int s0 = column[x0], s1 = column[x1 - 1] + 1;
        for (int y = y0; y < y1; ++y) {
            const Scaler::Tap t = rows_[static_cast<std::size_t>(y)];
            const std::uint32_t* row = source_.data() + static_cast<std::size_t>(t.a) * src_w_;
            if (t.w != 0) {
                const std::uint32_t* b = source_.data() + static_cast<std::size_t>(t.b) * src_w_;
                std::uint32_t* mixed = mixed_.data();
                for (int x = s0; x < s1; ++x) mixed[x] = blend_pixels(row[x], b[x], t.w);
                row = mixed;
            }
            std::uint32_t* dst = out + static_cast<std::size_t>(picture_.y + y) * pitch + picture_.x;
            for (int x = x0; x < x1; ++x) dst[x] = row[column[x]];
        }
        return;
    }
    line_row_[0] = line_row_[1] = -1;
    for (int y = y0; y < y1; ++y) {
        const Scaler::Tap t = rows_[static_cast<std::size_t>(y)];
        std::uint32_t* dst = out + static_cast<std::size_t>(picture_.y + y) * pitch + picture_.x;
        // The low bit of the row picks the slot, so two neighbouring source rows are held at once
        // and the next output rows can reuse them.
        const std::uint32_t* a = line(t.a & 1, t.a, x0, x1);
        if (t.w == 0) {
            std::memcpy(dst + x0, a + x0, static_cast<std::size_t>(x1 - x0) * 4);
        } else {
            const std::uint32_t* b = line(t.b & 1, t.b, x0, x1);
            for (int x = x0; x < x1; ++x) dst[x] = blend_pixels(a[x], b[x], t.w);
        }
    }
}

void DamageRenderer::add_output(const DamageRect& r)
{
    // Join one of the last few rectangles (the changes come from the top) when that costs little.
    const std::size_t n = out_rects_.size(), from = n > 8 ? n - 8 : 0;
    for (std::size_t i = n; i-- > from;) {
        DamageRect& o = out_rects_[i];
        const int left = std::min(o.x, r.x), top = std::min(o.y, r.y);
        const int right = std::max(o.x + o.w, r.x + r.w), bottom = std::max(o.y + o.h, r.y + r.h);
        const long both = static_cast<long>(o.w) * o.h + static_cast<long>(r.w) * r.h;
        // Two 10 by 10 rectangles side by side, 2 apart, cover 220 pixels as one against 200 as
        // two, so they join when rect_cost_ is at least 20.
        if (static_cast<long>(right - left) * (bottom - top) <= both + rect_cost_) {
            o = DamageRect{left, top, right - left, bottom - top};
            return;
        }
    }
    out_rects_.push_back(r);
}

const std::vector<DamageRect>& DamageRenderer::update(const DisplayFrame& f, std::uint32_t* out, std::size_t pitch)
{
    out_rects_.clear();
    // source_ must be up to date before any scaling, since blending at the edges also reads pixels
    // outside the changed rectangles.
    update_source(f);
    picture_ = fit_4_3(out_w_, out_h_);
    if (picture_.w <= 0 || picture_.h <= 0) return out_rects_;
    if (taps_src_w_ != src_w_ || taps_src_h_ != src_h_) {
        taps_src_w_ = src_w_;
        taps_src_h_ = src_h_;
        Scaler::axis_taps(src_w_, picture_.w, mode_, columns_);
        Scaler::axis_taps(src_h_, picture_.h, mode_, rows_);
        reading_ranges(columns_, src_w_, column_first_, column_last_);
        reading_ranges(rows_, src_h_, row_first_, row_last_);
        for (auto& l : lines_) l.assign(static_cast<std::size_t>(picture_.w), 0);
        column_source_.resize(columns_.size());
        // One entry more than there are columns, so that an exclusive end at the picture's width
        // can be looked up.
        blended_before_.assign(columns_.size() + 1, 0);
        for (std::size_t x = 0; x < columns_.size(); ++x) {
            column_source_[x] = columns_[x].a;
            blended_before_[x + 1] = blended_before_[x] + (columns_[x].w != 0 ? 1 : 0);
        }
        mixed_.assign(static_cast<std::size_t>(src_w_), 0);
        full_ = true;
    }
    if (full_) {
        // Clears the area around the picture as well, which the later, smaller updates never
        // touch; that is why the whole output is then reported in place of what scale_rect added.
        for (int y = 0; y < out_h_; ++y) std::fill_n(out + static_cast<std::size_t>(y) * pitch, out_w_, 0u);
        scale_rect(DamageRect{0, 0, src_w_, src_h_}, out, pitch);
        out_rects_.assign(1, DamageRect{0, 0, out_w_, out_h_});
        full_ = false;
        return out_rects_;
    }
    for (const DamageRect& r : source_rects_) scale_rect(r, out, pitch);
    return out_rects_;
}
