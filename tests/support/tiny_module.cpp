/*
 * Builds a module image byte by byte for tests. The setters store the order list, the restart byte
 * and the pattern cells in whatever sequence they are called, each returning the object so that
 * calls chain, and bytes() joins header, patterns and sample data. The caller keeps patterns, rows
 * and channels within the size given to the constructor.
 */
#include "tests/support/tiny_module.h"

#include <cstring>

namespace {

constexpr int square_bytes = 64;

} // namespace

// A pattern takes 1024 bytes: 64 rows of 4 channels with 4 bytes each. Zeroed cells are empty
// ones.
TinyModule::TinyModule(int patterns) : patterns_(patterns), cells_(static_cast<std::size_t>(patterns) * 1024, 0) {}

TinyModule& TinyModule::orders(std::vector<int> positions)
{
    orders_ = std::move(positions);
    return *this;
}

TinyModule& TinyModule::restart(int byte)
{
    restart_ = byte;
    return *this;
}

TinyModule& TinyModule::cell(int pattern, int row, int channel, int period, int sample, int effect, int param)
{
    // Period 428 (0x1AC) with sample 1 and no effect becomes 01 AC 10 00.
    unsigned char* c = &cells_[static_cast<std::size_t>(pattern * 1024 + row * 16 + channel * 4)];
    c[0] = static_cast<unsigned char>((sample & 0xf0) | (period >> 8));
    c[1] = static_cast<unsigned char>(period & 0xff);
    c[2] = static_cast<unsigned char>((sample & 0x0f) << 4 | (effect & 0x0f));
    c[3] = static_cast<unsigned char>(param);
    return *this;
}

std::vector<unsigned char> TinyModule::bytes() const
{
    std::vector<unsigned char> m(1084, 0);
    std::memcpy(m.data(), "tiny", 4);
    for (int i = 0; i < 31; ++i) {
        unsigned char* s = &m[static_cast<std::size_t>(20 + 30 * i)];
        if (i == 0) {
            s[23] = square_bytes / 2;  // length in words
            s[25] = 64;                // volume
            s[29] = square_bytes / 2;  // loop the whole sample
        } else {
            s[29] = 1;  // no loop, as ProTracker writes empty slots
        }
    }
    m[950] = static_cast<unsigned char>(orders_.size());
    m[951] = static_cast<unsigned char>(restart_);
    for (std::size_t i = 0; i < orders_.size(); ++i) m[952 + i] = static_cast<unsigned char>(orders_[i]);
    std::memcpy(&m[1080], "M.K.", 4);
    m.insert(m.end(), cells_.begin(), cells_.end());
    for (int i = 0; i < square_bytes; ++i) m.push_back(i < square_bytes / 2 ? 0x7f : 0x81);
    return m;
}
