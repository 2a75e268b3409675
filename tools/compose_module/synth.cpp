// Additive synthesis of band-limited tones plus a filtered noise layer.
//
// Looped samples are built so that the loop holds a whole number of cycles of every
// oscillator (and one cycle of the pulse-width modulation), and every envelope is held
// still from the loop start on: the loop then repeats without a click.
#include "tools/compose_module/synth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace compose {
namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
// Harmonics stop below half the design rate, so nothing folds back inside the sample itself.
constexpr double harmonic_ceiling = 0.47 * design_rate;

std::size_t even_samples(double seconds) {
    const auto n = static_cast<std::size_t>(std::lround(seconds * design_rate / 2.0)) * 2;
    return std::max<std::size_t>(n, 2);
}

// xorshift32: a fixed-seed noise source, identical on every machine.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed ? seed : 0x1234567u) {}
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

// RBJ biquad for the noise layer.
class Biquad {
public:
    Biquad(Filter kind, double freq, double q) : kind_(kind) {
        if (kind == Filter::none) return;
        const double w = two_pi * std::min(freq, 0.49 * design_rate) / design_rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        double b0 = 0, b1 = 0, b2 = 0;
        switch (kind) {
        case Filter::lowpass: b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2; break;
        case Filter::highpass: b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2; break;
        case Filter::bandpass: b0 = alpha; b1 = 0; b2 = -alpha; break;
        case Filter::none: break;
        }
        const double a0 = 1 + alpha;
        b0_ = b0 / a0; b1_ = b1 / a0; b2_ = b2 / a0;
        a1_ = -2 * c / a0; a2_ = (1 - alpha) / a0;
    }
    double run(double x) {
        if (kind_ == Filter::none) return x;
        const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_; x1_ = x; y2_ = y1_; y1_ = y;
        return y;
    }

private:
    Filter kind_;
    double b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// Moves from `from` towards `to` with time constant `time`; `from` <= 0 means no movement.
double approach(double to, double from, double time, double t) {
    if (from <= 0.0 || time <= 0.0) return to;
    return to + (from - to) * std::exp(-t / time);
}

// Second-order low-pass response at frequency f.
double lowpass_gain(double f, double cutoff) {
    if (cutoff <= 0.0) return 1.0;
    const double r = f / cutoff;
    return 1.0 / std::sqrt(1.0 + r * r * r * r);
}

// One band-limited oscillator sample at phase (in cycles) for fundamental freq.
double oscillator(const Instrument& in, double phase, double mod_phase, double freq, double cutoff, double width,
                  double fm_index) {
    if (in.wave == Wave::sine) return std::sin(two_pi * phase) * lowpass_gain(freq, cutoff);
    if (in.wave == Wave::fm) {
        // sin(carrier + I sin(modulator)) as its Bessel sidebands, dropping those above the ceiling.
        const int reach = static_cast<int>(std::ceil(fm_index)) + 4;
        double sum = 0.0;
        for (int k = -reach; k <= reach; ++k) {
            const double f = freq * (1.0 + k * in.fm_ratio);
            if (std::abs(f) >= harmonic_ceiling) continue;
            const double weight = std::cyl_bessel_j(std::abs(k), fm_index) * ((k < 0 && (k & 1)) ? -1.0 : 1.0);
            sum += weight * lowpass_gain(std::abs(f), cutoff) * std::sin(two_pi * (phase + k * mod_phase));
        }
        return sum;
    }
    double sum = 0.0;
    for (int n = 1; n * freq < harmonic_ceiling; ++n) {
        double a = 0.0;
        double s = 0.0;
        switch (in.wave) {
        case Wave::saw: a = 1.0 / n; s = std::sin(two_pi * n * phase); break;
        case Wave::square:
            if (n % 2 == 0) continue;
            a = 1.0 / n; s = std::sin(two_pi * n * phase);
            break;
        case Wave::triangle:
            if (n % 2 == 0) continue;
            a = ((n / 2) % 2 ? -1.0 : 1.0) / (n * n); s = std::sin(two_pi * n * phase);
            break;
        case Wave::pulse:
            a = std::sin(std::numbers::pi * n * width) / n; s = std::cos(two_pi * n * phase);
            break;
        default: break;
        }
        sum += a * lowpass_gain(n * freq, cutoff) * s;
    }
    return sum;
}

}  // namespace

Sample synthesise(const Instrument& in) {
    Sample out;
    std::size_t total = 0;
    std::size_t loop_start = 0;
    double freq1 = in.pitch;
    double freq2 = in.pitch * std::pow(2.0, in.detune_cents / 1200.0);
    std::size_t cycle_span = 0;  // samples in one modulation cycle
    if (in.looped) {
        // Pick an even loop length near the asked one in which the tone fits best as whole cycles.
        loop_start = in.loop_start > 0.0 ? even_samples(in.loop_start) : 0;
        const std::size_t wanted = even_samples(in.loop_length);
        std::size_t best = wanted;
        double best_error = 1e9;
        const std::size_t span = std::max<std::size_t>(wanted / 20 * 2, 8);  // even, so every candidate is even
        for (std::size_t len = wanted > span ? wanted - span : 2; len <= wanted + span; len += 2) {
            const double cycles = std::max(1.0, std::round(in.pitch * static_cast<double>(len) / design_rate));
            const double error = std::abs(cycles * design_rate / static_cast<double>(len) / in.pitch - 1.0);
            if (error < best_error - 1e-12) {
                best_error = error;
                best = len;
            }
        }
        const double len = static_cast<double>(best);
        const double k1 = std::max(1.0, std::round(in.pitch * len / design_rate));
        double k2 = std::round(k1 * std::pow(2.0, in.detune_cents / 1200.0));
        if (in.detune_cents != 0.0 && k2 == k1) k2 += in.detune_cents > 0.0 ? 1.0 : -1.0;
        k2 = std::max(1.0, k2);
        // The second oscillator can only be off by whole cycles per loop; refuse a detune that
        // comes out far from the one asked for.
        const double cents = 1200.0 * std::log2(k2 / k1);
        if (std::abs(cents - in.detune_cents) > std::max(3.0, 0.5 * std::abs(in.detune_cents))) {
            const double shortest = 1.0 / (in.pitch * std::abs(std::pow(2.0, in.detune_cents / 1200.0) - 1.0));
            char text[160];
            std::snprintf(text, sizeof text,
                          "instrument %d: a detune of %g cents needs a loop of at least %.2f s at %g Hz "
                          "(this loop gives %.1f cents)",
                          in.slot, in.detune_cents, shortest, in.pitch, cents);
            throw ScoreError(in.line, text);
        }
        freq1 = k1 * design_rate / len;
        freq2 = k2 * design_rate / len;
        out.loop_start = loop_start;
        out.loop_length = best;
        total = loop_start + best;
        cycle_span = best;
    } else {
        total = even_samples(in.length);
        cycle_span = total;
    }

    std::vector<double> mix(total, 0.0);
    Noise noise(in.seed);
    Biquad filter(in.noise_filter, in.noise_freq, in.noise_q);
    double phase1 = 0.0, phase2 = 0.0, mod1 = 0.0, mod2 = 0.0;
    const double hold_time = static_cast<double>(loop_start) / design_rate;
    for (std::size_t i = 0; i < total; ++i) {
        const double t = static_cast<double>(i) / design_rate;
        const bool in_loop = in.looped && i >= loop_start;
        const double te = in_loop ? hold_time : t;  // envelopes stand still inside the loop

        double env = 1.0;
        if (te < in.attack) {
            env = te / in.attack;
        } else {
            env = in.sustain + (1.0 - in.sustain) * std::exp(-(te - in.attack) / in.decay);
        }
        double value = 0.0;
        if (in.wave != Wave::none) {
            // Inside the loop the pitch is exactly the looped one, so the cycles fit.
            const double glide = in_loop ? 1.0 : approach(1.0, in.pitch_from / in.pitch, in.pitch_time, t);
            const double f1 = freq1 * glide;
            const double f2 = freq2 * glide;
            const double cutoff = in.cutoff > 0.0 ? approach(in.cutoff, in.cutoff_from, in.cutoff_time, te) : 0.0;
            const double width =
                in.pulse_width +
                in.pwm_depth * std::sin(two_pi * static_cast<double>(i % cycle_span) / static_cast<double>(cycle_span));
            const double index = in.fm_index_from >= 0.0
                                     ? in.fm_index + (in.fm_index_from - in.fm_index) * std::exp(-te / in.fm_time)
                                     : in.fm_index;
            double tone = oscillator(in, phase1, mod1, f1, cutoff, width, index);
            if (in.detune_cents != 0.0) tone = 0.5 * (tone + oscillator(in, phase2, mod2, f2, cutoff, width, index));
            value += in.tone_level * env * tone;
            phase1 = std::fmod(phase1 + f1 / design_rate, 1.0);
            phase2 = std::fmod(phase2 + f2 / design_rate, 1.0);
            mod1 = std::fmod(mod1 + in.fm_ratio * f1 / design_rate, 1.0);
            mod2 = std::fmod(mod2 + in.fm_ratio * f2 / design_rate, 1.0);
        }
        if (in.noise_level > 0.0) {
            const double n = filter.run(noise.next());
            // Noise cannot repeat seamlessly, so it only sounds before the loop.
            if (!in_loop) value += in.noise_level * std::min(1.0, t / 0.0005) * std::exp(-t / in.noise_decay) * n;
        }
        if (in.drive > 0.0) value = std::tanh(in.drive * value) / std::tanh(in.drive);
        mix[i] = value;
    }
    if (!in.looped) {
        // Short fade at the end of a one-shot so that it stops without a click.
        const std::size_t fade = std::min<std::size_t>(total / 4, 48);
        for (std::size_t k = 0; k < fade; ++k) mix[total - 1 - k] *= static_cast<double>(k) / static_cast<double>(fade);
    }

    double peak = 0.0;
    for (double v : mix) peak = std::max(peak, std::abs(v));
    const double scale = peak > 0.0 ? 127.0 / peak : 0.0;
    out.data.resize(total);
    for (std::size_t i = 0; i < total; ++i)
        out.data[i] = static_cast<std::int8_t>(std::clamp<long>(std::lround(mix[i] * scale), -128, 127));
    if (!in.looped) {
        // A one-shot's first word is what the player repeats after the end: keep it silent.
        out.data[0] = 0;
        out.data[1] = 0;
    }
    return out;
}

}  // namespace compose
