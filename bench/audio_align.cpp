// Aligns a recording of the sound (from an audio server, at its own rate) with the headless WAV
// of the same run, and tells how far the recording drifts from the emulated clock.
//
//   audio_align capture OUT.s16 < raw            # keep a recording, and time it
//   audio_align REFERENCE.wav RECORDED.s16 RATE [SPAN_SECONDS [FIRST_SAMPLE_S CLOCK_ORIGIN_S]]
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

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "capture") == 0) return capture(argv[2], std::atof(argv[3]));
    if (argc < 4) {
        std::fprintf(stderr, "usage: audio_align capture OUT.s16 NOMINAL_RATE < raw\n"
                             "       audio_align REFERENCE.wav RECORDED.s16 RATE [SPAN_SECONDS]\n");
        return 2;
    }
    const double span = argc > 4 ? std::atof(argv[4]) : 60;
    const bool timed = argc > 6;
    const double first_sample_s = timed ? std::atof(argv[5]) : 0, clock_origin_s = timed ? std::atof(argv[6]) : 0;
    Sound ref, rec;
    const std::string recorded = argv[2];
    const bool raw = recorded.size() > 4 && recorded.compare(recorded.size() - 4, 4, ".s16") == 0;
    if (!read_wav(argv[1], ref) || !(raw ? read_s16(argv[2], rec) : read_wav(argv[2], rec))) {
        std::fprintf(stderr, "audio_align: cannot read %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    rec.rate = std::atof(argv[3]);
    if (rec.rate <= 0) {
        std::fprintf(stderr, "audio_align: no rate for the recording\n");
        return 2;
    }
    // The recording at the reference's rate.
    std::vector<float> resampled(static_cast<std::size_t>(rec.samples.size() * tick_rate / rec.rate) + 16);
    SRC_DATA data{};
    data.data_in = rec.samples.data();
    data.input_frames = static_cast<long>(rec.samples.size());
    data.data_out = resampled.data();
    data.output_frames = static_cast<long>(resampled.size());
    data.src_ratio = tick_rate / rec.rate;
    if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1)) {
        std::fprintf(stderr, "audio_align: %s\n", src_strerror(error));
        return 2;
    }
    resampled.resize(static_cast<std::size_t>(data.output_frames_gen));

    std::size_t music = 0;
    while (music < ref.samples.size() && std::fabs(ref.samples[music]) < 0.02f) ++music;
    const auto second = static_cast<std::size_t>(tick_rate);
    const std::size_t window = 2 * second;
    const std::size_t first = music + 5 * second;
    const auto span_samples = static_cast<std::size_t>(span * tick_rate);
    if (first + span_samples + window > ref.samples.size()) {
        std::fprintf(stderr, "audio_align: the reference's music is shorter than 5 s + %.0f s + 2 s\n", span);
        return 2;
    }
    // The recording began before the program: the music is anywhere in its first 30 s. Half a
    // second finds it, the whole window then places it.
    const Match rough = best_lag(ref.samples, resampled, first, second / 2, -static_cast<long>(first),
                                 static_cast<long>(30 * second));
    const long near = std::lround(rough.lag);
    const Match start = best_lag(ref.samples, resampled, first, window, near - 50, near + 50);
    std::printf("start: music found %.3f s into the recording (correlation %.3f)\n",
                (first + start.lag) / tick_rate, start.score);
    if (start.score < 0.5) {
        std::printf("result: the music was not found in the recording\n");
        return 1;
    }
    if (timed) {
        // Sample n of the reference is emulated time n / tick_rate, on the host's clock that
        // long after the clock's origin; where the recording has it, it came then.
        const double heard = first_sample_s + (first + start.lag) / tick_rate;
        const double shown = clock_origin_s + first / tick_rate;
        std::printf("lag: the sound reached the recorder %.1f ms after its emulated time (the picture's)\n",
                    1000 * (heard - shown));
    }
    // Every 5 s along: the offset, near the one before.
    double lag = start.lag, jumps = 0, worst_jump = 0, low = 1;
    Match end = start;
    for (std::size_t at = first + 5 * second; at <= first + span_samples; at += 5 * second) {
        const long centre = std::lround(lag);
        const Match m = best_lag(ref.samples, resampled, at, window, centre - second / 5, centre + second / 5);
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
    // Digital silence in the recording over the span where the reference has sound.
    int gaps = 0;
    double gap_ms = 0;
    const double to_rec = rec.rate / tick_rate;
    const auto rec_from = static_cast<std::size_t>((first + start.lag) * to_rec);
    const auto rec_to = std::min(rec.samples.size(), static_cast<std::size_t>((first + end.lag + span_samples) * to_rec));
    const auto min_run = static_cast<std::size_t>(rec.rate / 1000);
    for (std::size_t i = rec_from; i < rec_to;) {
        if (rec.samples[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < rec_to && rec.samples[j] == 0) ++j;
        if (j - i >= min_run) {
            const auto r0 = static_cast<std::size_t>(i / to_rec - start.lag), r1 = static_cast<std::size_t>(j / to_rec - start.lag);
            float loud = 0;
            for (std::size_t k = r0; k < r1 && k < ref.samples.size(); ++k) loud = std::max(loud, std::fabs(ref.samples[k]));
            if (loud > 2 / 128.0f) {
                ++gaps;
                gap_ms += (j - i) * 1000.0 / rec.rate;
            }
        }
        i = j;
    }
    std::printf("result: drift %+.3f ms over %.0f s (%+.3f ms per minute), %d gaps (%.1f ms), %g offset jumps over 1 ms "
                "(largest %.1f ms), lowest correlation %.3f\n",
                drift, span, drift * 60 / span, gaps, gap_ms, jumps, worst_jump, low);
    return 0;
}
