// Aligns a recording of the sound (from an audio server, at its own rate) with the headless WAV
// of the same run, and tells how far the recording drifts from the emulated clock.
//
//   audio_align capture OUT.s16 < raw            # keep a recording, and time it
//   audio_align REFERENCE.wav RECORDED.s16 RATE [SPAN_SECONDS [FIRST_SAMPLE_S CLOCK_ORIGIN_S]]
//   audio_align whole REFERENCE.wav RECORDED.s16 RATE [FIRST_SAMPLE_S CLOCK_ORIGIN_S]
//
// capture copies raw 16-bit mono samples from standard input into OUT.s16 and fits, over the
// arrival times of its reads on the monotonic clock, how many samples a second truly came: an
// audio server's clock is its own, and the picture follows the host's. It prints "rate: R" and
// "first_sample: S", the monotonic time (seconds) at which the fit puts the recording's first
// sample. Given that and the program's emulated time 0 on the same clock (the window's trace
// tells it), the aligner also prints how long after its emulated time the sound reached the
// recorder: the sound's lag behind the picture, with the recorder's own latency.
//
// The reference holds one 8-bit sample per timer tick (1,193,182 / 132 Hz, whatever its header
// says); the recording (raw 16-bit mono, or a WAV) is taken at RATE samples a second of real
// time, resampled to the reference's rate (libsamplerate) and found in it by cross-correlation:
// at the music's start (after its first 5 s) and SPAN_SECONDS (default 60) later, and every 5 s
// between. Prints the offsets, the drift per minute and the gaps: runs of digital silence of 1 ms
// or more in the recording where the reference has sound, and jumps of the offset between
// checkpoints; and "span: FROM TO", the emulated seconds the drift was measured over.
//
// whole tells whether the recording holds the music whole, for a short run: from the music's first
// note (the reference's first sample off the rest level) to its end, half a second at a time, each
// placed near the one before. Sound left out or put in moves the offset by as much (a step off the
// steps' own trend, the recorder's rate error); it prints each offset, the gaps, the lag of the
// first note (timed), and "whole: WINDOWS LARGEST_STEP_MS TREND_MS_PER_S GAPS GAP_MS
// LOWEST_CORRELATION FIRST_SOUND_MS BAD_WINDOWS" (the recording's first sound from the music's
// first note: a start left out delays it; windows matching with a correlation under 0.8).
#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double tick_rate = 1193182.0 / 132.0;

struct Sound {
    double rate = 0;
    std::vector<float> samples;   // the first channel, -1..1
};

std::uint32_t le(const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// PCM WAV, 8-bit unsigned or 16-bit signed; a data chunk whose size is unset runs to the file's end.
bool read_wav(const char* path, Sound& sound)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    int channels = 0, bits = 0;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::uint32_t size = le(&file[at + 4], 4);
        const unsigned char* body = &file[at + 8];
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && size >= 16) {
            channels = static_cast<int>(le(body + 2, 2));
            sound.rate = le(body + 4, 4);
            bits = static_cast<int>(le(body + 14, 2));
        } else if (std::memcmp(&file[at], "data", 4) == 0) {
            if (channels <= 0 || (bits != 8 && bits != 16)) return false;
            std::size_t bytes = file.size() - (at + 8);
            if (size != 0 && size != 0xffffffffu) bytes = std::min<std::size_t>(bytes, size);
            const std::size_t frame = static_cast<std::size_t>(channels) * (bits / 8);
            sound.samples.resize(bytes / frame);
            for (std::size_t i = 0; i < sound.samples.size(); ++i) {
                const unsigned char* p = body + i * frame;
                sound.samples[i] = bits == 8 ? (p[0] - 128) / 128.0f
                                             : static_cast<std::int16_t>(le(p, 2)) / 32768.0f;
            }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// Normalised correlation of ref[a .. a + n) with rec[a + lag ..).
double correlation(const std::vector<float>& ref, const std::vector<float>& rec, std::size_t a, std::size_t n,
                   long lag)
{
    if (lag < -static_cast<long>(a) || a + lag + n > rec.size() || a + n > ref.size()) return -2;
    const float* x = ref.data() + a;
    const float* y = rec.data() + a + lag;
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        xy += x[i] * y[i];
        xx += x[i] * x[i];
        yy += y[i] * y[i];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : -2;
}

struct Match {
    double lag = 0;   // samples, to a fraction
    double score = -2;
};

// The best lag in [from, to], to a fraction of a sample (a parabola through the peak).
Match best_lag(const std::vector<float>& ref, const std::vector<float>& rec, std::size_t a, std::size_t n, long from,
               long to)
{
    long best = from;
    double score = -2;
    for (long lag = from; lag <= to; ++lag) {
        const double c = correlation(ref, rec, a, n, lag);
        if (c > score) {
            score = c;
            best = lag;
        }
    }
    Match m{static_cast<double>(best), score};
    const double l = correlation(ref, rec, a, n, best - 1), r = correlation(ref, rec, a, n, best + 1);
    if (l > -2 && r > -2 && l - 2 * score + r < 0) m.lag += 0.5 * (l - r) / (l - 2 * score + r);
    return m;
}

bool read_s16(const char* path, Sound& sound)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) return false;
    sound.samples.resize(file.size() / 2);
    for (std::size_t i = 0; i < sound.samples.size(); ++i)
        sound.samples[i] = static_cast<std::int16_t>(le(&file[2 * i], 2)) / 32768.0f;
    return true;
}

// Copies standard input to path; the samples' true rate from their arrival times (least squares
// over all reads but those of the first two seconds, when the server hands over what it held).
int capture(const char* path, double nominal)
{
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::fprintf(stderr, "audio_align: cannot write %s\n", path);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::vector<std::pair<double, double>> points;  // (seconds, samples so far)
    std::uint64_t bytes = 0;
    unsigned char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::fwrite(buffer, 1, static_cast<std::size_t>(n), out);
        bytes += static_cast<std::uint64_t>(n);
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (t > 2) points.emplace_back(t, static_cast<double>(bytes / 2));
    }
    std::fclose(out);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double m = static_cast<double>(points.size());
    for (const auto& [x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double rate = m > 10 ? (m * sxy - sx * sy) / (m * sxx - sx * sx) : nominal;
    const double intercept = m > 10 ? (sy - rate * sx) / m : 0;
    std::printf("rate: %.3f\n", rate);
    std::printf("first_sample: %.6f\n",
                std::chrono::duration<double>(start.time_since_epoch()).count() - intercept / rate);
    return 0;
}

// The reference and the recording at its rate, as the aligner takes them from its arguments.
struct Pair {
    Sound ref, rec;
    std::vector<float> resampled;   // the recording at the reference's rate
    double first_sample_s = 0, clock_origin_s = 0;
    bool timed = false;
};

// REFERENCE.wav RECORDED RATE [.. FIRST_SAMPLE_S CLOCK_ORIGIN_S]: timed where the last two are given.
bool load(char** args, int timing, Pair& p)
{
    const std::string recorded = args[1];
    const bool raw = recorded.size() > 4 && recorded.compare(recorded.size() - 4, 4, ".s16") == 0;
    if (!read_wav(args[0], p.ref) || !(raw ? read_s16(args[1], p.rec) : read_wav(args[1], p.rec))) {
        std::fprintf(stderr, "audio_align: cannot read %s or %s\n", args[0], args[1]);
        return false;
    }
    p.rec.rate = std::atof(args[2]);
    if (p.rec.rate <= 0) {
        std::fprintf(stderr, "audio_align: no rate for the recording\n");
        return false;
    }
    if (timing > 0) {
        p.timed = true;
        p.first_sample_s = std::atof(args[timing]);
        p.clock_origin_s = std::atof(args[timing + 1]);
    }
    p.resampled.resize(static_cast<std::size_t>(p.rec.samples.size() * tick_rate / p.rec.rate) + 16);
    SRC_DATA data{};
    data.data_in = p.rec.samples.data();
    data.input_frames = static_cast<long>(p.rec.samples.size());
    data.data_out = p.resampled.data();
    data.output_frames = static_cast<long>(p.resampled.size());
    data.src_ratio = tick_rate / p.rec.rate;
    if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1)) {
        std::fprintf(stderr, "audio_align: %s\n", src_strerror(error));
        return false;
    }
    p.resampled.resize(static_cast<std::size_t>(data.output_frames_gen));
    return true;
}

const auto second = static_cast<std::size_t>(tick_rate);
// A window of the music whole matches its recording this well at least (0.95-0.99 seen).
constexpr double good_match = 0.8;

// Where the reference's samples at..at + n are in the recording. It began before the program: the
// music is anywhere in its first 30 s. Half a second finds it, the whole window then places it.
Match find(const Pair& p, std::size_t at, std::size_t n)
{
    const Match rough =
        best_lag(p.ref.samples, p.resampled, at, second / 2, -static_cast<long>(at), static_cast<long>(30 * second));
    const long near = std::lround(rough.lag);
    const Match m = best_lag(p.ref.samples, p.resampled, at, n, near - 50, near + 50);
    std::printf("start: music found %.3f s into the recording (correlation %.3f)\n", (at + m.lag) / tick_rate, m.score);
    return m;
}

// With the recording timed: how long after its emulated time the reference's sample at, found at
// lag, reached the recorder.
void print_lag(const Pair& p, std::size_t at, double lag, const char* what)
{
    if (!p.timed) return;
    // Sample n of the reference is emulated time n / tick_rate, on the host's clock that long
    // after the clock's origin; where the recording has it, it came then.
    const double heard = p.first_sample_s + (at + lag) / tick_rate;
    const double shown = p.clock_origin_s + at / tick_rate;
    std::printf("lag: %s reached the recorder %.1f ms after its emulated time (the picture's)\n", what,
                1000 * (heard - shown));
}

struct Gaps {
    int count = 0;
    double ms = 0;
};

// Runs of digital silence of 1 ms or more in the recording where the reference has sound (a
// sample of its own inside the run, not the one at either edge, off the rest level by more than 2),
// over the reference's samples from..to found at lag; added to g.
void gaps_in(const Pair& p, std::size_t from, std::size_t to, double lag, Gaps& g)
{
    const std::vector<float>& rec = p.rec.samples;
    const double to_rec = p.rec.rate / tick_rate;
    const auto rec_from = static_cast<std::size_t>(std::max(0.0, (from + lag) * to_rec));
    const auto rec_to = std::min(rec.size(), static_cast<std::size_t>(std::max(0.0, (to + lag) * to_rec)));
    const auto min_run = static_cast<std::size_t>(p.rec.rate / 1000);
    for (std::size_t i = rec_from; i < rec_to;) {
        if (rec[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < rec_to && rec[j] == 0) ++j;
        if (j - i >= min_run) {
            const auto r0 = static_cast<std::size_t>(i / to_rec - lag), r1 = static_cast<std::size_t>(j / to_rec - lag);
            float loud = 0;
            for (std::size_t k = r0 + 1; k + 1 < r1 && k < p.ref.samples.size(); ++k)
                loud = std::max(loud, std::fabs(p.ref.samples[k]));
            if (loud > 2 / 128.0f) {
                ++g.count;
                g.ms += (j - i) * 1000.0 / p.rec.rate;
            }
        }
        i = j;
    }
}

// The drift: at the music's start (after its first 5 s) and span later, and every 5 s between.
int drift(const Pair& p, double span)
{
    const std::vector<float>& ref = p.ref.samples;
    std::size_t music = 0;
    while (music < ref.size() && std::fabs(ref[music]) < 0.02f) ++music;
    const std::size_t window = 2 * second;
    const std::size_t first = music + 5 * second;
    const auto span_samples = static_cast<std::size_t>(span * tick_rate);
    if (first + span_samples + window > ref.size()) {
        std::fprintf(stderr, "audio_align: the reference's music is shorter than 5 s + %.0f s + 2 s\n", span);
        return 2;
    }
    const Match start = find(p, first, window);
    if (start.score < 0.5) {
        std::printf("result: the music was not found in the recording\n");
        return 1;
    }
    print_lag(p, first, start.lag, "the sound");
    // Every 5 s along: the offset, near the one before.
    double lag = start.lag, jumps = 0, worst_jump = 0, low = 1;
    Match end = start;
    for (std::size_t at = first + 5 * second; at <= first + span_samples; at += 5 * second) {
        const long centre = std::lround(lag);
        const Match m = best_lag(ref, p.resampled, at, window, centre - second / 5, centre + second / 5);
        const double step = (m.lag - lag) * 1000 / tick_rate;
        if (std::fabs(step) > 1) {
            ++jumps;
            worst_jump = std::max(worst_jump, std::fabs(step));
        }
        low = std::min(low, m.score);
        lag = m.lag;
        end = m;
        std::printf("  at %5.1f s: offset %+8.3f ms from the start's (correlation %.3f)\n",
                    static_cast<double>(at - first) / tick_rate, (m.lag - start.lag) * 1000 / tick_rate, m.score);
    }
    const double drift = (end.lag - start.lag) * 1000 / tick_rate;
    // The span in emulated time, for the picture's own drift (its frames' host times in the trace).
    std::printf("span: %.6f %.6f\n", first / tick_rate, (first + span_samples) / tick_rate);
    Gaps g;
    gaps_in(p, first, first + span_samples, start.lag, g);
    std::printf("result: drift %+.3f ms over %.0f s (%+.3f ms per minute), %d gaps (%.1f ms), %g offset jumps over 1 ms "
                "(largest %.1f ms), lowest correlation %.3f\n",
                drift, span, drift * 60 / span, g.count, g.ms, jumps, worst_jump, low);
    return 0;
}

// Where the recording's first sound (from 5 ms before the reference's sample `note`, found at lag,
// its first sample off the rest level by half the reference's step or more: a resampler's ringing
// before the note stays under that) lies from that sample, in ms: about 0 where the music's first
// note was heard, later by what was left out at its start.
double first_sound(const Pair& p, std::size_t note, double lag)
{
    const double to_rec = p.rec.rate / tick_rate;
    std::size_t i = static_cast<std::size_t>(std::max(0.0, (note + lag - 0.005 * tick_rate) * to_rec));
    while (i < p.rec.samples.size() && std::fabs(p.rec.samples[i]) < 0.5f / 128) ++i;
    return 1000 * (i / to_rec - lag - static_cast<double>(note)) / tick_rate;
}

// The music whole: from its first note (the reference's first sample off the rest level) to a
// quarter of a second before its end, half a second at a time, each found near the one before.
// Sound left out or put in moves the offset by as much: a step off the steady trend of the steps
// (the recorder's rate, as estimated over a short run, is a little off); a gap is digital silence.
int whole(const Pair& p)
{
    const std::vector<float>& ref = p.ref.samples;
    std::size_t music = 0, end = ref.size();
    while (music < ref.size() && ref[music] == 0) ++music;
    while (end > music && ref[end - 1] == 0) --end;
    const std::size_t window = second / 2;
    if (end < music + second / 4 + 2 * window) {
        std::fprintf(stderr, "audio_align: the reference has less than a second of music\n");
        return 2;
    }
    end -= second / 4;
    // Placed by a second in its middle, loud and not where sound may be missing: the quiet first
    // notes, a repeating pattern, could match elsewhere.
    const Match anchor = find(p, music + (end - music) / 2, second);
    if (anchor.score < 0.5) {
        std::printf("result: the music was not found in the recording\n");
        return 1;
    }
    std::vector<double> lags, scores;
    double lag = anchor.lag, low = 1, first_sound_ms = 0;
    Gaps g;
    for (std::size_t at = music; at + window <= end; at += window) {
        const long centre = std::lround(lag);
        const Match m = best_lag(ref, p.resampled, at, window, centre - second / 5, centre + second / 5);
        if (lags.empty()) {
            print_lag(p, at, m.lag, "the first note");
            first_sound_ms = first_sound(p, music, m.lag);
        }
        gaps_in(p, at, at + window, m.lag, g);
        low = std::min(low, m.score);
        if (m.score >= good_match) lag = m.lag;
        lags.push_back(m.lag);
        scores.push_back(m.score);
        std::printf("  at %5.1f s: offset %+8.3f ms from the middle's (correlation %.3f)\n",
                    static_cast<double>(at - music) / tick_rate, (m.lag - anchor.lag) * 1000 / tick_rate, m.score);
    }
    // The steps between windows that match well, against the median step; a window that matches
    // badly (sound left out or put in within it) is counted, and the step taken across it.
    std::vector<double> steps;
    for (std::size_t k = 1; k < lags.size(); ++k)
        if (scores[k] >= good_match && scores[k - 1] >= good_match) steps.push_back(lags[k] - lags[k - 1]);
    std::sort(steps.begin(), steps.end());
    const double trend = steps.empty() ? 0 : steps[steps.size() / 2];
    double largest = 0;
    int bad = 0;
    std::size_t last = lags.size();
    for (std::size_t k = 0; k < lags.size(); ++k) {
        if (scores[k] < good_match) {
            ++bad;
            continue;
        }
        if (last < lags.size())
            largest = std::max(largest, std::fabs(lags[k] - lags[last] - static_cast<double>(k - last) * trend));
        last = k;
    }
    const double to_ms = 1000 / tick_rate;
    const double trend_ms_per_s = trend * to_ms * tick_rate / static_cast<double>(window);
    std::printf("whole: %zu %.3f %.3f %d %.1f %.3f %.3f %d\n", lags.size(), largest * to_ms, trend_ms_per_s, g.count,
                g.ms, low, first_sound_ms, bad);
    std::printf("result: the music from its first note, %.1f s in %zu windows (%d matching badly): the first sound "
                "%+.3f ms from the first note, largest step %.3f ms off the trend (%+.3f ms a second), %d gaps "
                "(%.1f ms), lowest correlation %.3f\n",
                static_cast<double>(end - music) / tick_rate, lags.size(), bad, first_sound_ms, largest * to_ms,
                trend_ms_per_s, g.count, g.ms, low);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "capture") == 0) return capture(argv[2], std::atof(argv[3]));
    Pair p;
    if (argc >= 5 && std::strcmp(argv[1], "whole") == 0) {
        if (!load(argv + 2, argc >= 7 ? 3 : 0, p)) return 2;
        return whole(p);
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: audio_align capture OUT.s16 NOMINAL_RATE < raw\n"
                             "       audio_align REFERENCE.wav RECORDED.s16 RATE [SPAN_SECONDS [FIRST_SAMPLE_S CLOCK_ORIGIN_S]]\n"
                             "       audio_align whole REFERENCE.wav RECORDED.s16 RATE [FIRST_SAMPLE_S CLOCK_ORIGIN_S]\n");
        return 2;
    }
    if (!load(argv + 1, argc > 6 ? 4 : 0, p)) return 2;
    return drift(p, argc > 4 ? std::atof(argv[4]) : 60);
}
