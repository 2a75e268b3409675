// Sample synthesis: turns an instrument's parameters into 8-bit signed sample data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/compose_module/score.hpp"

namespace compose {

// Rate at which a sample plays at note C-2 (period 428, PAL clock); samples are designed at this rate.
constexpr double design_rate = 7093789.2 / 856.0;

struct Sample {
    std::vector<std::int8_t> data;  // even length
    std::size_t loop_start = 0;     // in bytes, even
    std::size_t loop_length = 0;    // in bytes, even; 0 = one-shot
};

// Deterministic: the same instrument always gives the same bytes. Throws ScoreError (at the
// instrument's line) when its loop is too short for its detune.
Sample synthesise(const Instrument& instrument);

}  // namespace compose
