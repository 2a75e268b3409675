// A small 4-channel ProTracker module ("M.K.") built in memory for the player's tests: sample 1
// is a looped square wave at full scale and volume 64, every other sample slot is empty.
#pragma once

#include <cstdint>
#include <vector>

// Periods of a few notes: C-2, G-2, C-3.
constexpr int period_low = 428;
constexpr int period_mid = 285;
constexpr int period_high = 214;

class TinyModule {
public:
    explicit TinyModule(int patterns);
    // The order list (positions), and the restart byte after it.
    TinyModule& orders(std::vector<int> positions);
    TinyModule& restart(int byte);
    // One cell: note period (0 none), sample number (0 none), effect and its parameter.
    TinyModule& cell(int pattern, int row, int channel, int period, int sample, int effect = 0, int param = 0);
    std::vector<unsigned char> bytes() const;

private:
    int patterns_;
    std::vector<int> orders_{0};
    int restart_ = 0x7f;
    std::vector<unsigned char> cells_;
};
