// The output side of the sound: the timer's ticks, the devices that shape the player's samples,
// the WAV file of the emulated output, and the host's audio device.
//
// Tick n of the output clock falls at n * 132 / 1,193,182 s of emulated time. At each tick the
// device puts out the player's current 8-bit sample: the Sound Blaster as it is; the PC speaker
// as a pulse of 0..131 of the 132 timer counts of the tick; no sound as the rest level.
//
// The WAV file holds one 8-bit unsigned sample per tick, written at 9039 Hz: the card's byte, the
// speaker's pulse width scaled to 0..255 (its average level), 128 for no sound and while nothing
// plays. Headless it runs from emulated time 0, so sample n belongs to tick n.
//
// The host hears four sub-samples per tick (36,157 Hz, converted to the device's rate by the host):
// the card's byte held, as a DAC holds it; the speaker's pulse itself, through a small cone that
// rolls off above 2 kHz (three poles): its coarse levels stay, and its 9 kHz carrier whines
// some 18 dB below the music.
#include "platform/audio.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/host/backend.h"
#include "platform/host/wav_file.h"
#include "platform/host/settings.h"
#include "platform/module_playback.h"
#include "platform/ports.h"
#include "platform/sound_blaster.h"
#include "platform/trace.h"

namespace {

constexpr std::int64_t pit_hz = 1'193'182;
constexpr std::int64_t output_divisor = 132;
constexpr int wav_rate = 9039;
constexpr int sub_samples = 4;
constexpr int host_rate = 36157;  // 4 * 1,193,182 / 132

std::mutex lock;
// The next tick of the output clock to be made.
std::int64_t next_tick = 0;
// The host's device takes the ticks as the emulated clock makes them (a window keeping VGA time).
Host* host_clocked = nullptr;
// The host's audio thread pulls the ticks at the device's pace (a window paced by the host's display).
bool host_pulls = false;
// The program flow has moved the emulated clock: its host is set up, and the audio thread may
// read the clock.
bool clock_running = false;

AudioTap tap = nullptr;

WavFile wav;
bool wav_failed = false;

// The speaker's cone: three one-pole low-passes at 2 kHz.
constexpr float cone_pole = 0.2936f;  // 1 - exp(-2 pi 2000 / 36157)
float cone[3] = {0, 0, 0};

// Emulated time of tick n.
Ticks tick_time(std::int64_t n)
{
    return static_cast<Ticks>(static_cast<__int128>(n) * output_divisor * ticks_per_second / pit_hz);
}

// The number of ticks that fall at or before t.
std::int64_t ticks_by(Ticks t)
{
    const __int128 a = static_cast<__int128>(output_divisor) * ticks_per_second;
    return static_cast<std::int64_t>((static_cast<__int128>(t + 1) * pit_hz + a - 1) / a);
}

bool wav_wanted()
{
    if (wav.is_open() || wav_failed || host_settings.wav.empty()) return wav.is_open();
    if (!wav.open(host_settings.wav, FileNaming::user, wav_rate, "ZENOLITH_WAV")) {
        wav_failed = true;
        std::fprintf(stderr, "ZENOLITH_WAV: cannot write %s (%s)\n", printable(host_settings.wav).c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Makes count ticks: into the WAV file, and four sub-samples each into host when given, else
// to the host's device when it takes the ticks in step with the clock.
void make_ticks(std::int64_t count, float* host)
{
    const bool to_wav = wav_wanted();
    std::uint8_t samples[512];
    std::uint8_t bytes[512];
    float queued[512 * sub_samples];
    while (count > 0) {
        const int n = static_cast<int>(count < 512 ? count : 512);
        // Where this block's sub-samples go: the caller's buffer, or one for the device.
        float* out = host ? host : host_clocked ? queued : nullptr;
        const PlaybackBlock block = playback_take(samples, n);
        const int divisor = block.timer_divisor;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t s = samples[i];
            switch (block.device) {
            case OutputDevice::blaster:
                bytes[i] = s;
                if (out)
                    for (int j = 0; j < sub_samples; ++j) *out++ = (s - 128) / 128.0f;
                break;
            case OutputDevice::speaker: {
                // High for `width` of the tick's timer counts, low for the rest.
                const int width = s * divisor >> 8;
                bytes[i] = static_cast<std::uint8_t>(width * 256 / divisor);
                if (out) {
                    const float part = static_cast<float>(divisor) / sub_samples;
                    for (int j = 0; j < sub_samples; ++j) {
                        const float high = std::fmin(std::fmax(width - j * part, 0.0f), part) / part;
                        float x = 2 * high - 1;
                        for (float& pole : cone) x = pole += cone_pole * (x - pole);
                        *out++ = x;
                    }
                }
                break;
            }
            case OutputDevice::none:
                bytes[i] = 128;
                if (out)
                    for (int j = 0; j < sub_samples; ++j) *out++ = 0.0f;
                break;
            }
        }
        if (block.device != OutputDevice::speaker) cone[0] = cone[1] = cone[2] = 0;
        if (host)
            host = out;
        else if (out)
            host_clocked->write_sound(queued, n * sub_samples);
        if (to_wav) wav.write(bytes, static_cast<std::size_t>(n));
        if (tap) tap(bytes, static_cast<std::size_t>(n), tick_time(next_tick));
        next_tick += n;
        count -= n;
    }
}

// The ticks up to the emulated time t.
void catch_up_to(Ticks t)
{
    const std::int64_t due = ticks_by(t);
    if (due <= next_tick) return;
    if (!playback_playing() && host_settings.wav.empty() && !tap && !host_clocked) {
        next_tick = due;  // nothing to hear and nothing to write
        return;
    }
    make_ticks(due - next_tick, nullptr);
}

// The host's audio thread, at the device's pace: frames sub-samples, a whole number of ticks.
void pull_for_host(float* out, int frames)
{
    std::lock_guard<std::mutex> guard(lock);
    make_ticks(frames / sub_samples, out);
}

// The host's audio thread, in step with the clock: the sound up to the present, to the device;
// the samples of it that lie ahead of the host's time.
int catch_up_for_host()
{
    std::lock_guard<std::mutex> guard(lock);
    HostBackend* backend = host_if_set();
    if (!host_clocked || !clock_running || !backend) return 0;
    const Ticks now = backend->now();
    catch_up_to(now);
    const Ticks lead = backend->clock_lead();
    return lead > 0 ? static_cast<int>(std::max<std::int64_t>(0, next_tick - ticks_by(now - lead)) * sub_samples) : 0;
}

// The host's audio thread: the emulated clock keeps the device's pace.
void pace_for_host(double correction)
{
    std::lock_guard<std::mutex> guard(lock);
    if (HostBackend* backend = host_if_set(); backend && host_clocked) backend->pace_clock(correction);
}

} // namespace

std::mutex& audio_lock() { return lock; }

void audio_catch_up_locked()
{
    if (host_pulls) return;
    if (HostBackend* backend = host_if_set()) catch_up_to(backend->now());
}

void audio_clock_advanced(Ticks now)
{
    std::lock_guard<std::mutex> guard(lock);
    clock_running = true;
    if (!host_pulls) catch_up_to(now);
}

void audio_shutdown()
{
    if (Host* h = platform_host()) h->close_sound();
    bool was_playing;
    {
        std::lock_guard<std::mutex> guard(lock);
        audio_catch_up_locked();
        host_pulls = false;
        host_clocked = nullptr;
        clock_running = false;
        was_playing = playback_playing();
        playback_reset_locked();
        wav.close();
        wav_failed = false;
        next_tick = 0;
        cone[0] = cone[1] = cone[2] = 0;
    }
    // The player is stopped on every end of the program, as its own stop would.
    if (was_playing && trace_enabled()) TraceEvent("player_stop").field("platform_end", true).emit();
}

void audio_set_output_tap(AudioTap new_tap)
{
    std::lock_guard<std::mutex> guard(lock);
    tap = new_tap;
}

void audio_set_host_muted(bool muted)
{
    if (Host* h = platform_host()) h->mute_sound(muted);
}

void platform_devices_start()
{
    sound_blaster_attach(host_settings.blaster_base);
    if (Host* h = platform_host(); h && !host_settings.headless) {
        HostSoundSource source;
        source.rate = host_rate;
        // Paced by the host's display the emulated clock leaves real time: the device keeps its own.
        source.clocked = !host_settings.pacing_host;
        source.catch_up = catch_up_for_host;
        source.pace = pace_for_host;
        source.pull = pull_for_host;
        {
            // The ticks made so far are past; the device's sound starts with the next.
            std::lock_guard<std::mutex> guard(lock);
            audio_catch_up_locked();
        }
        const bool opened = h->open_sound(source);
        std::lock_guard<std::mutex> guard(lock);
        host_clocked = opened && source.clocked ? h : nullptr;
        host_pulls = opened && !source.clocked;
    }
}
