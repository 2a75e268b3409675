// The demo loop's frames as the floor's picture programs replay them: a headless run of the loop
// from its start, each displayed frame written as its changes from the one before.
//
//   floor_frames OUT [FRAMES]
//
// OUT: "ZFLR", u32 frame count, the first frame's 64,000 bytes and 768 colour values, then for each
// later frame u32 n and n (u16 offset, u8 value) of the bytes that changed, u16 m and m (u16
// index, u8 value) of the colour values that changed. FRAMES defaults to 2,800 (40 s of the
// loop); the loop's first second is left out. Prints how much a frame changes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/demo_loop_start.h"
#include "platform/headless/headless.h"

namespace {

constexpr int skipped = 70;

class FrameTap : public HeadlessHost {
public:
    explicit FrameTap(std::FILE* out, int frames) : out_(out), frames_(frames) {}
    bool wants_frames() const override { return true; }
    void display(const DisplayFrame& frame) override
    {
        if (frame.mode != 0x13 || seen_++ < skipped || written_ >= frames_) return;
        if (written_ == 0) {
            std::fwrite(frame.graphics, 1, sizeof frame.graphics, out_);
            std::fwrite(frame.dac, 1, sizeof frame.dac, out_);
        } else {
            put_changes(last_.graphics, frame.graphics, sizeof frame.graphics, 4, bytes_);
            put_changes(last_.dac, frame.dac, sizeof frame.dac, 2, colours_);
            changed_rows(frame);
        }
        std::memcpy(&last_, &frame, sizeof frame);
        ++written_;
    }
    int written() const { return written_; }
    void report() const
    {
        const double n = written_ > 1 ? written_ - 1 : 1;
        std::printf("frames: %d; a frame changes %.0f bytes in %.1f rows (most %d rows), %.1f colour values\n",
                    written_, bytes_ / n, rows_ / n, most_rows_, colours_ / n);
    }

private:
    // Writes the changes of n bytes with a count of count_bytes bytes before them.
    void put_changes(const std::uint8_t* was, const std::uint8_t* now, std::size_t n, int count_bytes, long& total)
    {
        std::vector<std::uint8_t> pairs;
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (was[i] != now[i]) {
                pairs.push_back(static_cast<std::uint8_t>(i & 0xff));
                pairs.push_back(static_cast<std::uint8_t>(i >> 8));
                pairs.push_back(now[i]);
                ++count;
            }
        std::fwrite(&count, 1, static_cast<std::size_t>(count_bytes), out_);   // little-endian
        std::fwrite(pairs.data(), 1, pairs.size(), out_);
        total += count;
    }
    void changed_rows(const DisplayFrame& frame)
    {
        int rows = 0;
        for (int y = 0; y < 200; ++y) rows += std::memcmp(last_.graphics + y * 320, frame.graphics + y * 320, 320) != 0;
        rows_ += rows;
        if (rows > most_rows_) most_rows_ = rows;
    }

    std::FILE* out_;
    int frames_;
    int seen_ = 0, written_ = 0;
    DisplayFrame last_;
    long bytes_ = 0, colours_ = 0, rows_ = 0;
    int most_rows_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: floor_frames OUT [FRAMES]\n");
        return 2;
    }
    const int frames = argc > 2 ? std::atoi(argv[2]) : 2800;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || frames < 2) {
        std::fprintf(stderr, "floor_frames: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fwrite("ZFLR", 1, 4, out);
    const std::uint32_t count = static_cast<std::uint32_t>(frames);
    std::fwrite(&count, 1, 4, out);
    auto tap = std::make_unique<FrameTap>(out, frames);
    FrameTap* t = tap.get();
    fresh_machine(skipped + frames + 10, std::move(tap));
    run_demo_loop_from_its_start();
    const bool whole = t->written() == frames;
    t->report();
    platform_end(0);
    if (std::fclose(out) != 0 || !whole) {
        std::fprintf(stderr, "floor_frames: %s is not whole\n", argv[1]);
        return 1;
    }
    return 0;
}
