// Writes a 4-channel, 31-sample ProTracker module ("M.K.").
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/compose_module/score.hpp"
#include "tools/compose_module/synth.hpp"

namespace compose {

// Amiga period of a note 0..35 (C-1 .. B-3), finetune 0.
int note_period(int note);

// samples[i] belongs to score.instruments[i].
std::vector<std::uint8_t> write_module(const Score& score, const std::vector<Sample>& samples);

// Parses, synthesises and writes in one go; throws ScoreError on a faulty score.
std::vector<std::uint8_t> compose_module(std::string_view score_text);

}  // namespace compose
