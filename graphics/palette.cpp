/*
 * Fades by writing all 256 registers 25 times, each time with the source colours scaled by a level
 * between 0 and 1. Both fades go through run_fade and differ only in direction and pause.
 */
#include "graphics/palette.h"

#include <cmath>
#include <cstring>

#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"

namespace {

constexpr int fade_steps = 25;
constexpr double fade_divisor = 24.0;
constexpr std::uint16_t fade_step_ms = 80;

// The 25 steps of a fade; the source is copied first and never written.
void run_fade(const Palette& source, bool fade_out, bool pause)
{
    Palette saved;
    Palette step;
    std::memcpy(saved, source, sizeof saved);
    for (int i = 0; i < fade_steps; ++i) {
        // Dividing by 24 lets the 25 levels reach both 0 and 1; at i = 12 a 63 becomes 31.5,
        // written as 32.
        double fade_level = i / fade_divisor;
        if (fade_out) fade_level = 1.0 - fade_level;
        // Nearest whole number, halves up.
        for (int k = 0; k < 768; ++k) step[k] = static_cast<std::uint8_t>(std::lround(saved[k] * fade_level));
        video_bios_write_registers(0, 256, step);
        if (pause) delay_ms(fade_step_ms);
    }
}

} // namespace

void get_palette(Palette& dest) { video_bios_read_registers(0, 256, dest); }

void black_out_palette(const Palette& source) { run_fade(source, true, false); }

void fade_palette(const Palette& source, bool fade_out) { run_fade(source, fade_out, true); }
