// The sound between the platform and the host's device, with a simulated device and the window's
// own clock: the clock keeps the device's pace whatever the device's rate, the sound passes
// unchanged at the source's rate, an underrun is a request the queue could not fill (and nothing
// else), a pause takes nothing, a device that comes up late skips the silence it missed and no
// music, a free source is taken at exactly the device's pace, the device's pace is measured from
// when it runs; the rate and request asked of each audio driver, and what they make of the sound.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "platform/desktop/audio_output.h"
#include "platform/realtime/host_clock.h"
#include "platform/sound_queue/sound_queue.h"
#include "platform/machine/clock.h"
#include "platform/machine/sound/sound_output.h"

namespace {

constexpr int source_rate = output_host_rate;
constexpr int device_rate = 48000;
constexpr int request = 1024;
constexpr float level = 0.5f;   // the source's sound: a steady level, so silence shows
constexpr std::int64_t ns_per_second = 1'000'000'000;

// The emulated clock at host time host_ns, paced by the queue: its sound made up to the present,
// in blocks as the platform makes it (the rest level before sample `silent`, then a steady level,
// or sample n numbered n modulo 2^16 when numbered).
struct Clock {
    static inline SoundQueue* queue = nullptr;
    static inline HostClock* clock = nullptr;
    static inline std::int64_t host_ns = 0;
    static inline std::uint64_t made = 0, silent = 0;
    static inline bool numbered = false;
    static float sample(std::uint64_t n)
    {
        return n < silent ? 0.0f : numbered ? static_cast<float>(n % 65536) / 65536 : level;
    }
    static int catch_up()
    {
        const auto due = static_cast<std::uint64_t>(clock->now(host_ns) * source_rate / ticks_per_second);
        std::vector<float> samples;
        while (made < due) {
            samples.clear();
            for (; made < due && samples.size() < 2048; ++made) samples.push_back(sample(made));
            queue->write(samples.data(), static_cast<int>(samples.size()));
        }
        return 0;
    }
    static void pace(double correction) { clock->set_pace(correction, host_ns); }
    static inline std::uint64_t pulled = 0;
    static void pull(float* out, int frames)
    {
        std::fill(out, out + frames, level);
        pulled += static_cast<std::uint64_t>(frames);
    }
};

struct Heard {
    std::vector<double> fill_ms;   // at each request
    std::vector<double> at;        // its time
    int silent_requests_after_start = 0;   // not paused
    int paused_sound = 0;                  // paused requests with sound
    std::vector<float> heard;              // what the device played from heard_from on
    double heard_at = 0;                   // the host's time of its first sample
    SoundQueue::Stats stats;
};

struct Device {
    int rate = device_rate;   // asked for
    int frames = request;     // a request
    double skew = 0;          // its rate's error
    double jitter_ms = 0;     // each request that much early or late, at random
    double seconds = 300;
    double late_at = -1;      // one request this late (ms) at late_at seconds, the rest on time
    double late_ms = 0;
    double stall_at = -1;     // no requests for stall_s from stall_at
    double stall_s = 0;
    double pause_at = -1;     // paused for pause_s from pause_at: the clock stands
    double pause_s = 0;
    double start_at = 0;      // its first request (the clock runs from 0)
    double silent_s = 0;      // the source at the rest level until then: the music's start
    bool numbered = false;    // the sound numbers its samples
    double heard_from = 30;   // what it plays is kept from then on
};

std::int64_t ns(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * ns_per_second)); }

Heard run(const Device& d)
{
    SoundQueue queue;
    HostClock clock(false, 0);
    Clock::queue = &queue;
    Clock::clock = &clock;
    Clock::host_ns = 0;
    Clock::made = 0;
    Clock::silent = static_cast<std::uint64_t>(std::llround(d.silent_s * source_rate));
    Clock::numbered = d.numbered;
    std::string why;
    EXPECT_TRUE(queue.open(source_rate, d.rate, d.frames, true, Clock::catch_up, Clock::pace, nullptr, why)) << why;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-d.jitter_ms / 1000, d.jitter_ms / 1000);
    const double period = static_cast<double>(d.frames) / (d.rate * (1 + d.skew));
    Heard r;
    std::vector<float> out(static_cast<std::size_t>(d.frames));
    bool started = false;
    for (long k = 0;; ++k) {
        double t = d.start_at + k * period + jitter(random);
        if (d.late_at >= 0 && std::fabs(t - d.late_at) < period / 2) t += d.late_ms / 1000;
        if (t > d.seconds) break;
        if (d.stall_at >= 0 && t >= d.stall_at && t < d.stall_at + d.stall_s) continue;
        const bool paused = d.pause_at >= 0 && t >= d.pause_at && t < d.pause_at + d.pause_s;
        if (paused && !clock.paused()) clock.pause(ns(d.pause_at));
        if (!paused && clock.paused()) clock.resume(ns(d.pause_at + d.pause_s));
        Clock::host_ns = ns(std::max(0.0, t));
        queue.take(out.data(), d.frames, paused);
        if (t >= d.heard_from) {
            if (r.heard.empty()) r.heard_at = t;
            r.heard.insert(r.heard.end(), out.begin(), out.end());
        }
        const bool sound = std::any_of(out.begin(), out.end(), [](float x) { return std::fabs(x) > 0.25f; });
        const bool gap = std::any_of(out.begin(), out.end(), [](float x) { return std::fabs(x) < 0.25f; });
        if (sound) started = true;
        if (started && gap && !paused) ++r.silent_requests_after_start;
        if (paused && sound) ++r.paused_sound;
        r.fill_ms.push_back(1000.0 * static_cast<double>(queue.last_fill()) / source_rate);
        r.at.push_back(t);
    }
    r.stats = queue.stats();
    return r;
}

// The fill's five-second means, from `from` seconds on: how far they stray from the target.
double worst_stray_ms(const Heard& r, double target_ms, double from)
{
    double worst = 0, sum = 0;
    int n = 0;
    double second = from;
    for (std::size_t i = 0; i < r.at.size(); ++i) {
        if (r.at[i] < from) continue;
        if (r.at[i] >= second + 5) {
            if (n > 0) worst = std::max(worst, std::fabs(sum / n - target_ms));
            sum = 0;
            n = 0;
            second += 5;
        }
        sum += r.fill_ms[i];
        ++n;
    }
    return worst;
}

TEST(SoundQueue, TheDeviceKeepsTheClocksPaceWhateverItsRate)
{
    struct Case {
        const char* name;
        int rate;
        double skew, jitter_ms;
    } cases[] = {
        {"on time", device_rate, 0, 0},
        {"300 ppm fast, uneven", device_rate, 300e-6, 3},
        {"300 ppm slow, uneven", device_rate, -300e-6, 3},
        {"450 ppm fast, very uneven", device_rate, 450e-6, 6},
        {"at the source's rate, 300 ppm slow, uneven", source_rate, -300e-6, 3},
        {"at 44.1 kHz, 450 ppm fast, very uneven", 44100, 450e-6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Heard r = run({.rate = c.rate, .frames = host_audio_device_frames(c.rate), .skew = c.skew,
                             .jitter_ms = c.jitter_ms});
        EXPECT_EQ(r.stats.underruns, 0u);
        EXPECT_EQ(r.stats.resyncs, 0u);
        EXPECT_EQ(r.silent_requests_after_start, 0);
        // The queue holds the sound not yet played: its fill held, the device plays the clock's
        // samples as fast as the clock makes them, and sound and picture stay together.
        EXPECT_LT(worst_stray_ms(r, r.stats.target_ms, 60), 1.0);
        EXPECT_LE(std::fabs(r.stats.correction_ppm + 1e6 * c.skew), 60) << "the correction matches the device";
    }
}

TEST(SoundQueue, AnUnderrunIsARequestTheQueueCouldNotFill)
{
    // Late requests (a busy host) leave no gap: the queue holds the sound meanwhile.
    const Heard on_time = run({.jitter_ms = 2, .seconds = 60, .late_at = 30, .late_ms = 25});
    EXPECT_EQ(on_time.stats.underruns, 0u);
    EXPECT_EQ(on_time.silent_requests_after_start, 0);

    // A device 2% fast takes more than the clock makes and far more than any correction: every
    // gap it hears is counted, and only those.
    const Heard r = run({.skew = 0.02, .seconds = 60});
    EXPECT_GT(r.stats.underruns, 10u);
    EXPECT_LE(static_cast<int>(r.stats.underruns), r.silent_requests_after_start);
}

TEST(SoundQueue, PausedNothingIsTakenAndTheSoundGoesOnWhereItStood)
{
    const Heard r = run({.jitter_ms = 2, .seconds = 120, .pause_at = 40, .pause_s = 10});
    EXPECT_EQ(r.stats.underruns, 0u);
    EXPECT_EQ(r.stats.resyncs, 0u);
    EXPECT_LT(r.stats.dropped_ms, 5) << "only the start's settling";
    EXPECT_EQ(r.paused_sound, 0) << "silence while paused";
    // What the device played out while the clock stood is made up by one short rest.
    EXPECT_LE(r.silent_requests_after_start, 1);
    EXPECT_LT(worst_stray_ms(r, r.stats.target_ms, 55), 1.0);
}

TEST(SoundQueue, ADeviceThatStoodStillSkipsToTheClock)
{
    const Heard r = run({.seconds = 120, .stall_at = 30, .stall_s = 1});
    EXPECT_EQ(r.stats.resyncs, 1u);
    EXPECT_NEAR(r.stats.dropped_ms, 1000, 30);
    EXPECT_EQ(r.stats.underruns, 0u);
    EXPECT_LT(worst_stray_ms(r, r.stats.target_ms, 40), 1.0);
}

TEST(SoundQueue, AFreeSourceIsTakenAtExactlyTheDevicesPace)
{
    SoundQueue queue;
    Clock::pulled = 0;
    std::string why;
    ASSERT_TRUE(queue.open(source_rate, device_rate, request, false, nullptr, nullptr, Clock::pull, why)) << why;
    std::vector<float> out(request);
    const long requests = 60L * device_rate / request;
    for (long k = 0; k < requests; ++k) queue.take(out.data(), request, false);
    EXPECT_NEAR(out[request / 2], level, 1e-4);
    // A minute of the device is a minute of the source, to the resampler's read-ahead (a whole
    // rounding of each request, as SDL's own stream did, would be 0.1% off: 2,200 samples).
    const double expected = static_cast<double>(requests) * request * source_rate / device_rate;
    EXPECT_NEAR(static_cast<double>(Clock::pulled), expected, SoundQueue::pull_chunk + 64);
    EXPECT_EQ(queue.stats().underruns, 0u);
}

// The numbered sound a device heard: where a sample is not the one after the sample before it
// (bent, skipped, repeated or late); the first five of them reported as failures.
int breaks_in(const std::vector<float>& heard, bool report = true)
{
    int breaks = 0;
    const auto n = [&](std::size_t j) { return static_cast<long>(heard[j] * 65536); };
    for (std::size_t i = 1; i < heard.size(); ++i)
        if (n(i) != (n(i - 1) + 1) % 65536 && ++breaks < 5 && report)
            ADD_FAILURE() << "sample " << i << ": " << n(i - 1) << " then " << n(i);
    return breaks;
}

TEST(SoundQueue, ThroughASoundServerTheSoundPassesUnchanged)
{
    // A sound server or a file is asked for the source's own rate; the device there, 300 ppm slow
    // and uneven: the clock slows to its pace, and what it plays is the source's samples themselves.
    for (const char* driver : {"pulseaudio", "pipewire", "disk"}) {
        SCOPED_TRACE(driver);
        const int rate = host_audio_device_rate(driver, source_rate);
        const Heard r = run({.rate = rate, .frames = host_audio_device_frames(rate), .skew = -300e-6, .jitter_ms = 3,
                             .seconds = 90, .numbered = true});
        EXPECT_EQ(r.stats.underruns, 0u);
        EXPECT_EQ(r.stats.resyncs, 0u);
        EXPECT_NEAR(r.stats.correction_ppm, 300, 60);
        ASSERT_GT(r.heard.size(), 55u * source_rate);
        EXPECT_EQ(breaks_in(r.heard), 0);
    }
    // The fixture tells a converted sound: at 48 kHz hardly a sample follows the one before.
    const Heard converted = run({.seconds = 32, .numbered = true});
    EXPECT_GT(breaks_in(converted.heard, false), 1000);
}

// The numbered sound a device heard, from its first sample of sound on; where that began (the
// number of its first sample, -1 for none) and the host's time it was heard.
struct Music {
    std::vector<float> heard;
    long first = -1;
    double heard_at = 0;
};

Music music_in(const Heard& r)
{
    Music m;
    const auto sound = std::find_if(r.heard.begin(), r.heard.end(), [](float x) { return x != 0.0f; });
    if (sound == r.heard.end()) return m;
    m.heard.assign(sound, r.heard.end());
    m.first = std::lround(m.heard[0] * 65536);
    m.heard_at = r.heard_at + static_cast<double>(sound - r.heard.begin()) / source_rate;
    return m;
}

TEST(SoundQueue, ADeviceThatComesUpLateSkipsTheSilenceItMissedNotTheMusic)
{
    // The device's first request comes late (a sound server bringing an idle sink up) while the
    // clock has run from 0: what waited for it beyond the queue's target is skipped. The rest level
    // before the music is nothing anyone hears: no resync, nothing dropped, the late start told
    // apart. Music already playing is cut: that is a resync, and dropped.
    struct Case {
        const char* name;
        double start_at, music_at;
    } cases[] = {
        {"1.5 s late, the music 1.5 s after", 1.5, 3},
        {"2.5 s late, more than the queue holds", 2.5, 4},
        {"1.5 s late, the music from 0.5 s", 1.5, 0.5},
        {"2.5 s late, the music from the start", 2.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rate = host_audio_device_rate("pulseaudio", source_rate);
        const Heard r = run({.rate = rate, .frames = host_audio_device_frames(rate), .seconds = 12, .start_at = c.start_at,
                             .silent_s = c.music_at, .numbered = true, .heard_from = 0});
        const double late_ms = 1000 * c.start_at - r.stats.target_ms;
        const double silence_ms = std::min(late_ms, 1000 * c.music_at);
        EXPECT_NEAR(r.stats.late_start_ms, late_ms, 0.1);
        EXPECT_NEAR(r.stats.skipped_silence_ms, silence_ms, 0.1);
        EXPECT_NEAR(r.stats.dropped_ms, late_ms - silence_ms, 0.1);
        EXPECT_EQ(r.stats.resyncs, late_ms > silence_ms ? 1u : 0u);
        EXPECT_EQ(r.stats.underruns, 0u);
        // From its first note heard on, the music is whole: the source's samples one after another,
        // heard the queue's target after their emulated time.
        const Music m = music_in(r);
        ASSERT_GE(m.first, 0) << "no music heard";
        const long expected_first = std::lround(std::max(1000 * c.music_at, late_ms) * source_rate / 1000);
        EXPECT_NEAR(m.first, expected_first % 65536, 1);
        EXPECT_EQ(breaks_in(m.heard), 0);
        EXPECT_GT(m.heard.size(), 7u * source_rate);
        EXPECT_NEAR(1000 * m.heard_at - 1000.0 * static_cast<double>(expected_first) / source_rate, r.stats.target_ms,
                    0.1);
    }
    // A device on time skips nothing.
    const Heard on_time = run({.seconds = 12, .silent_s = 3});
    EXPECT_EQ(on_time.stats.late_start_ms, 0);
    EXPECT_EQ(on_time.stats.resyncs, 0u);
    EXPECT_EQ(on_time.stats.dropped_ms, 0);
}

TEST(SoundQueue, TheDevicesPaceIsMeasuredFromWhenItRuns)
{
    // A device 300 ppm fast at the source's rate, its requests a little uneven, with the ways a
    // device comes up: at once, one request and then nothing for 1.5 s (SDL's first call before
    // the server runs), a burst of requests before its steady pace, a run broken off early.
    const int frames = host_audio_device_frames(source_rate);
    const double rate = source_rate * (1 + 300e-6), period = frames / rate;
    struct Case {
        const char* name;
        std::vector<double> start;   // the requests before the steady ones
        double steady_at;
    } cases[] = {
        {"at once", {}, 0},
        {"one request, then 1.5 s later", {0}, 1.5},
        {"a burst of four first", {0, 0.001, 0.002, 0.003}, 0.004},
        {"five requests, a gap, then steady", {0, period, 2 * period, 3 * period, 4 * period}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevicePace pace;
        pace.reset(source_rate);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> jitter(-0.002, 0.002);
        for (double t : c.start) pace.request(t, frames);
        EXPECT_EQ(pace.pace(), 0) << "not yet running";
        const long requests = std::lround(60 / period);
        for (long k = 0; k < requests; ++k) pace.request(c.steady_at + k * period + (k > 0 ? jitter(random) : 0), frames);
        // Within 2 ms of jitter over the minute (33 ppm), the burst's frames not counted as pace.
        EXPECT_NEAR(pace.pace(), rate, rate * 40e-6);
    }
}

// The sound's lag behind the emulated clock (ms) after the first 40 s, for a clock that after each
// retrace stands up to lead_ms ahead of its paced host time (a passed wait) until that catches up:
// the sound for that stretch is made early. The sound is a ramp, so each sample tells its own number.
double mean_lag_ms(double lead_ms, bool told)
{
    static SoundQueue* q = nullptr;
    static double host = 0, lead = 0, correction = 0;
    static std::uint64_t made = 0;
    static bool tell = false;
    SoundQueue queue;
    q = &queue;
    host = 0;
    correction = 0;
    made = 0;
    tell = told;
    const auto catch_up = []() -> int {
        const double frame = static_cast<double>(ticks_per_frame) / ticks_per_second;
        const double phase = std::fmod(host, frame);
        const double ahead = phase < lead ? lead - phase : 0;
        const auto due = static_cast<std::uint64_t>((host + ahead) * source_rate);
        std::vector<float> samples;
        for (; made < due; ++made) samples.push_back(static_cast<float>(static_cast<double>(made) * 1e-6));
        if (!samples.empty()) q->write(samples.data(), static_cast<int>(samples.size()));
        return tell ? static_cast<int>(made - static_cast<std::uint64_t>(host * source_rate)) : 0;
    };
    lead = lead_ms / 1000;
    std::string why;
    EXPECT_TRUE(queue.open(source_rate, device_rate, request, true, catch_up, [](double c) { correction = c; },
                           nullptr, why)) << why;
    std::vector<float> out(request);
    double sum = 0;
    int n = 0;
    for (long k = 0; k * request < 60L * device_rate; ++k) {
        host += static_cast<double>(request) / device_rate / (1 + correction);
        queue.take(out.data(), request, false);
        if (host < 40) continue;
        sum += host * 1000 - static_cast<double>(out[0]) * 1e6 * 1000 / source_rate;
        ++n;
    }
    EXPECT_EQ(queue.stats().underruns, 0u);
    return sum / n;
}

TEST(SoundQueue, TheClocksLeadAfterAPassedWaitLeavesTheSoundInStep)
{
    const double steady = mean_lag_ms(0, true);
    // Up to 12 ms ahead every frame: about 5 ms of sound made early on average, which counted in
    // the fill would play the sound that much ahead of the picture.
    EXPECT_NEAR(mean_lag_ms(12, true), steady, 0.5);
    EXPECT_GT(steady - mean_lag_ms(12, false), 3) << "the fixture shows the lead";
}

TEST(AudioOutput, SoundServersGetTheSourcesOwnRateHardwareAStandardOne)
{
    // A sound server or a file takes any rate, so nothing converts the sound on this side; a
    // driver of the hardware (or one unknown) gets a rate the hardware plays as it is, whatever the
    // source's, as does a server for a rate it would refuse.
    const std::set<int> standard = {44100, 48000};
    struct Case {
        const char* driver;
        bool takes_any_rate;
    } cases[] = {{"pulseaudio", true}, {"pipewire", true}, {"disk", true}, {"alsa", false},
                 {"jack", false},      {"dsp", false},     {"", false},     {nullptr, false}};
    for (const Case& c : cases)
        for (int source : {source_rate, 8000, 11025, 22050, 192000}) {
            const int rate = host_audio_device_rate(c.driver, source);
            if (c.takes_any_rate) {
                EXPECT_EQ(rate, source) << (c.driver ? c.driver : "null");
            } else {
                EXPECT_TRUE(standard.count(rate)) << (c.driver ? c.driver : "null") << " at " << source << ": " << rate;
                EXPECT_EQ(rate, host_audio_device_rate(c.driver, source_rate)) << "the same for every source";
            }
        }
    for (int refused : {1000, 400000}) EXPECT_TRUE(standard.count(host_audio_device_rate("pulseaudio", refused))) << refused;
}

TEST(AudioOutput, ARequestIsAbout21MillisecondsAndAMultipleOf64AtAnyRate)
{
    for (int rate : {8000, 11025, 22050, source_rate, 44100, 48000, 96000, 192000}) {
        const int frames = host_audio_device_frames(rate);
        EXPECT_EQ(frames % 64, 0) << rate;
        EXPECT_GE(frames, 64) << rate;
        // The nearest multiple of 64 to 21.3 ms (1024 frames at 48 kHz): within half a step of it.
        const double ms = 1000.0 * frames / rate;
        EXPECT_LE(std::fabs(ms - 1024.0 / 48), 1000.0 * 32 / rate + 1e-9) << rate << " Hz: " << frames;
    }
}

} // namespace
