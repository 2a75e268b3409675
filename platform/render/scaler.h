// Scaling a displayed frame to the host: 0x00RRGGBB pixels from the frame's own size (320x200 or
// 720x400) to any size, as a VGA monitor showed it at 4:3.
//
// sharp:   whole-number upscale with hard pixel edges, then one smooth (bilinear) fit; each pixel
//          stays a crisp block and only the seams between blocks are blended
// nearest: nearest pixel (uneven blocks when the size is not a whole multiple)
// smooth:  bilinear throughout
//
// Each output column and row is a blend of at most two source pixels; their indices and weights are
// worked out once per size, so a frame costs a few additions per output pixel and no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/settings/settings.h"

using ScaleMode = HostSettings::Scale;

// (x * (256 - w) + y * w) / 256 for each 8-bit channel of 0x00RRGGBB pixels.
inline std::uint32_t blend_pixels(std::uint32_t x, std::uint32_t y, std::uint32_t w)
{
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((x & 0xff00ffu) * v + (y & 0xff00ffu) * w) >> 8) & 0xff00ffu;
    const std::uint32_t g = (((x & 0x00ff00u) * v + (y & 0x00ff00u) * w) >> 8) & 0x00ff00u;
    return rb | g;
}

// Where a 4:3 picture goes, centred, in an area of the given size.
struct PictureRect {
    int x = 0, y = 0, w = 0, h = 0;
};
PictureRect fit_4_3(int area_w, int area_h);

// Output rows written by one call, as up to max_spans runs [first, last) of rows.
struct RowSpans {
    static constexpr int max_spans = 8;
    struct Span {
        int first, last;
    } spans[max_spans];
    int count = 0;
    void add(int first, int last);
    bool empty() const { return count == 0; }
};

class Scaler {
public:
    // One output column or row: (a * (256 - w) + b * w) / 256 of source pixels a and b.
    struct Tap {
        std::uint16_t a, b;
        std::uint16_t w;
    };

    // Sizes and mode; costs work only when something changed (and then forgets the last picture).
    void configure(int src_w, int src_h, int dst_w, int dst_h, ScaleMode mode);
    int src_w() const { return src_w_; }
    int src_h() const { return src_h_; }
    int dst_w() const { return dst_w_; }
    int dst_h() const { return dst_h_; }

    // The whole picture into dst (dst_pitch pixels from one row to the next).
    void scale(const std::uint32_t* src, std::uint32_t* dst, std::size_t dst_pitch);
    // Only the output rows whose source rows changed since the last call (all of them after
    // configure() or forget()); returns the rows written.
    RowSpans scale_changes(const std::uint32_t* src, std::uint32_t* dst, std::size_t dst_pitch);
    // The next scale_changes() writes everything.
    void forget() { have_previous_ = false; }

    const std::vector<Tap>& column_taps() const { return columns_; }
    const std::vector<Tap>& row_taps() const { return rows_; }

    // The taps of one axis from n source pixels to m output pixels.
    static void axis_taps(int n, int m, ScaleMode mode, std::vector<Tap>& taps);

private:
    const std::uint32_t* horizontal(const std::uint32_t* src, int row);
    void write_row(const std::uint32_t* src, int y, std::uint32_t* out);

    int src_w_ = 0, src_h_ = 0, dst_w_ = 0, dst_h_ = 0;
    ScaleMode mode_ = ScaleMode::sharp;
    std::vector<Tap> columns_, rows_;
    bool columns_single_ = false;   // every column one source pixel (a whole-number width)
    // Two source rows scaled across, with the source row each holds.
    std::vector<std::uint32_t> line_[2];
    int line_row_[2] = {-1, -1};
    int next_line_ = 0;
    std::vector<std::uint32_t> previous_;
    std::vector<std::uint8_t> changed_;
    bool have_previous_ = false;
};
