// The output side of the sound: the timer's ticks, the devices that shape the player's samples,
// the WAV file of the emulated output, and the host's audio device.
//
// Tick n of the output clock falls at n * 132 / 1,193,182 s of emulated time. At each tick the
// device puts out the player's current 8-bit sample: the Sound Blaster as it is; the PC speaker
// as a pulse of 0..131 of the 132 timer counts of the tick; no sound as the rest level.
//
// The taps (the WAV file) get one 8-bit unsigned sample per tick, written at 9039 Hz: the card's byte, the
// speaker's pulse width scaled to 0..255 (its average level), 128 for no sound and while nothing
// plays. They run from emulated time 0, so sample n belongs to tick n.
//
// The host hears four sub-samples per tick (36,157 Hz, converted to the device's rate by the host):
// the card's byte held, as a DAC holds it; the speaker's pulse itself, through a small cone that
// rolls off above 2 kHz (three poles): its coarse levels stay, and its 9 kHz carrier whines
// some 18 dB below the music.
#include "platform/machine/sound/sound_output.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/machine/door.h"
#include "platform/machine/trace.h"

namespace {

std::mutex lock;
TickSource* source = nullptr;
// The next tick of the output clock to be made.
std::int64_t next_tick = 0;
// How the host's device takes the ticks: as the emulated clock makes them (a window keeping VGA
// time), or pulled by its audio thread at the device's pace (a window paced by the display).
SoundFeed feed = SoundFeed::none;
// The program flow has moved the emulated clock: its host runs, and the audio thread may make
// the sound up to its time.
bool clock_running = false;

SoundTap taps[4] = {};
int tap_count = 0;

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

bool source_playing() { return source && source->playing(); }

// Makes count ticks: to the taps, and four sub-samples each into host when given, else to the
// host's device when it takes the ticks in step with the clock.
void make_ticks(std::int64_t count, float* host_out)
{
    std::uint8_t samples[512];
    std::uint8_t bytes[512];
    float queued[512 * output_sub_samples];
    while (count > 0) {
        const int n = static_cast<int>(count < 512 ? count : 512);
        // Where this block's sub-samples go: the caller's buffer, or one for the device.
        float* out = host_out ? host_out : feed == SoundFeed::clocked ? queued : nullptr;
        SoundBlock block;
        if (source)
            block = source->take(samples, n);
        else
            std::fill(samples, samples + n, std::uint8_t{128});
        const int divisor = block.timer_divisor;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t s = samples[i];
            switch (block.device) {
            case OutputDevice::blaster:
                bytes[i] = s;
                if (out)
                    for (int j = 0; j < output_sub_samples; ++j) *out++ = (s - 128) / 128.0f;
                break;
            case OutputDevice::speaker: {
                // High for `width` of the tick's timer counts, low for the rest.
                const int width = s * divisor >> 8;
                bytes[i] = static_cast<std::uint8_t>(width * 256 / divisor);
                if (out) {
                    const float part = static_cast<float>(divisor) / output_sub_samples;
                    for (int j = 0; j < output_sub_samples; ++j) {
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
                    for (int j = 0; j < output_sub_samples; ++j) *out++ = 0.0f;
                break;
            }
        }
        if (block.device != OutputDevice::speaker) cone[0] = cone[1] = cone[2] = 0;
        if (host_out)
            host_out = out;
        else if (out)
            host().write_sound(queued, n * output_sub_samples);
        for (int t = 0; t < tap_count; ++t) taps[t](bytes, static_cast<std::size_t>(n), tick_time(next_tick));
        next_tick += n;
        count -= n;
    }
}

// The ticks up to the emulated time t.
void catch_up_to(Ticks t)
{
    const std::int64_t due = ticks_by(t);
    if (due <= next_tick) return;
    if (!source_playing() && tap_count == 0 && feed != SoundFeed::clocked) {
        next_tick = due;  // nothing to hear and nothing to write
        return;
    }
    make_ticks(due - next_tick, nullptr);
}

// The host's audio thread, at the device's pace: frames sub-samples, a whole number of ticks.
void pull_for_host(float* out, int frames)
{
    std::lock_guard<std::mutex> guard(lock);
    make_ticks(frames / output_sub_samples, out);
}

// The host's audio thread, in step with the clock: the sound up to the present, to the device;
// the samples of it that lie ahead of the host's time.
int catch_up_for_host(Ticks now, Ticks lead)
{
    std::lock_guard<std::mutex> guard(lock);
    if (feed != SoundFeed::clocked || !clock_running) return 0;
    catch_up_to(now);
    return lead > 0 ? static_cast<int>(std::max<std::int64_t>(0, next_tick - ticks_by(now - lead)) * output_sub_samples)
                    : 0;
}

// The output on the clock: the sound made as the clock moves, unless the device pulls it.
class OutputOnClock : public ClockDevice {
public:
    void advanced(std::uint32_t, Ticks now) override
    {
        std::lock_guard<std::mutex> guard(lock);
        clock_running = true;
        if (feed != SoundFeed::pulled) catch_up_to(now);
    }
};

OutputOnClock on_clock;

} // namespace

void sound_output_set_source(TickSource* new_source)
{
    std::lock_guard<std::mutex> guard(lock);
    source = new_source;
}

std::mutex& sound_output_lock() { return lock; }

void sound_output_catch_up_locked()
{
    if (feed != SoundFeed::pulled) catch_up_to(host().now());
}

void sound_output_add_tap(SoundTap tap)
{
    std::lock_guard<std::mutex> guard(lock);
    if (tap_count < static_cast<int>(std::size(taps)) && std::find(taps, taps + tap_count, tap) == taps + tap_count)
        taps[tap_count++] = tap;
}

void sound_output_remove_tap(SoundTap tap)
{
    std::lock_guard<std::mutex> guard(lock);
    tap_count = static_cast<int>(std::remove(taps, taps + tap_count, tap) - taps);
}

void sound_output_attach() { clock_add_device(&on_clock); }

void sound_output_open_device()
{
    SoundSource wanted;
    wanted.rate = output_host_rate;
    wanted.catch_up = catch_up_for_host;
    wanted.pull = pull_for_host;
    {
        // The ticks made so far are past; the device's sound starts with the next.
        std::lock_guard<std::mutex> guard(lock);
        if (clock_running) sound_output_catch_up_locked();
    }
    const SoundFeed opened = host().open_sound(wanted);
    std::lock_guard<std::mutex> guard(lock);
    feed = opened;
}

void sound_output_shutdown()
{
    if (Host* h = host_if_set()) h->close_sound();
    bool was_playing;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (clock_running) sound_output_catch_up_locked();   // not when the program never ran
        feed = SoundFeed::none;
        clock_running = false;
        was_playing = source_playing();
        if (source) source->reset();
        next_tick = 0;
        cone[0] = cone[1] = cone[2] = 0;
    }
    // The player is stopped on every end of the program, as its own stop would.
    if (was_playing && trace_enabled()) TraceEvent("player_stop").field("platform_end", true).emit();
}
