// The window's picture kept up to date frame by frame: each displayed frame repaints only what differs
// from the frame before (pixels of the frame buffer, text cells, the colours of changed registers,
// the blinking characters when the blink turns, the cursor's cell), converted and scaled straight
// into the caller's buffer, and says which rectangles of it changed. A mode change, a new size or a
// change of every colour redraws the whole. Needs no SDL: a window's surface, a texture or a canvas
// takes the rectangles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/machine/door.h"
#include "platform/render/scaler.h"

struct DamageRect {
    int x = 0, y = 0, w = 0, h = 0;
};

class DamageRenderer {
public:
    // At most this many rectangles a frame; past it, changes further down join the last rectangle.
    static constexpr int max_rects = 160;

    DamageRenderer()
    {
        source_rects_.reserve(max_rects);
        out_rects_.reserve(max_rects);
    }

    // The output's size and scale mode (work only when they change); a change redraws everything.
    void configure(int out_w, int out_h, ScaleMode mode);
    // The next update redraws everything (something else wrote the output).
    void invalidate() { full_ = true; }
    // What one more rectangle costs whoever takes them, as a number of pixels copied: two changed
    // rectangles go as one when their union holds at most this many pixels more than they do.
    void set_rect_cost(long pixels) { rect_cost_ = pixels; }

    // Brings the output (out_w x out_h 0x00RRGGBB pixels, pitch pixels a line, as the last update
    // left it) up to the frame: the 4:3 picture in its middle, black around it. Returns the
    // rectangles of the output that changed, none when nothing did.
    const std::vector<DamageRect>& update(const DisplayFrame& frame, std::uint32_t* out, std::size_t pitch);

    // Only the frame's own picture (what a texture of the frame's size needs): returns the
    // rectangles of it that changed. update() does this itself.
    const std::vector<DamageRect>& update_source(const DisplayFrame& frame);
    // The frame's own picture as of the last update: 320x200 or 720x400 pixels.
    const std::uint32_t* source() const { return source_.data(); }
    int source_w() const { return src_w_; }
    int source_h() const { return src_h_; }
    // The rectangles of the frame's own picture the last update changed.
    const std::vector<DamageRect>& source_damage() const { return source_rects_; }

private:
    void add_source(int x0, int y0, int x1, int y1);
    void graphics_damage(const DisplayFrame& frame, bool full);
    void text_damage(const DisplayFrame& frame, bool full);
    void scale_rect(const DamageRect& src, std::uint32_t* out, std::size_t pitch);
    void add_output(const DamageRect& r);
    const std::uint32_t* line(int slot, int row, int x0, int x1);

    int out_w_ = 0, out_h_ = 0;
    ScaleMode mode_ = ScaleMode::sharp;
    // Each rectangle sent through SDL (a request of its own, or a texture update) costs the display
    // server about as much as copying this many pixels.
    long rect_cost_ = 1024;
    bool full_ = true;

    // The last frame drawn.
    bool have_last_ = false;
    std::uint8_t last_mode_ = 0;
    std::uint8_t last_dac_[768] = {};
    std::uint8_t last_graphics_[64000] = {};
    std::uint8_t last_text_[4000] = {};
    std::uint32_t last_number_ = 0;
    std::uint8_t last_cursor_[4] = {};   // column, row, start, end
    std::uint32_t palette_[256] = {};

    int src_w_ = 0, src_h_ = 0;
    std::vector<std::uint32_t> source_;
    std::vector<DamageRect> source_rects_, out_rects_;
    // The rectangles the current band of changes touched, and those the band above touched.
    int band_top_ = -1, band_bottom_ = -1;
    int band_[max_rects], above_[max_rects];
    int band_count_ = 0, above_count_ = 0;

    // Placement and taps of the scaled picture; for each source column and row, the first and last
    // output column or row that reads it.
    PictureRect picture_;
    int taps_src_w_ = 0, taps_src_h_ = 0;
    std::vector<Scaler::Tap> columns_, rows_;
    std::vector<int> column_first_, column_last_, row_first_, row_last_;
    // For each output column its source column, and how many columns before it blend two.
    std::vector<std::uint16_t> column_source_;
    std::vector<int> blended_before_;
    std::vector<std::uint32_t> mixed_;   // two source rows blended
    std::vector<std::uint32_t> lines_[2];
    int line_row_[2] = {-1, -1};
};
