// The host behind the virtual PC: a window with real time, headless with virtual time, or a web page.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/timing.h"

// What the display shows at the start of a retrace.
struct DisplayFrame {
    std::uint32_t number = 0;
    Ticks time = 0;
    std::uint8_t mode = 3;
    std::uint8_t dac[768] = {};
    std::uint8_t graphics[64000] = {};
    std::uint8_t text[4000] = {};
    std::uint8_t cursor_column = 0, cursor_row = 0;
    std::uint8_t cursor_start = 0, cursor_end = 0;
};

class HostBackend {
public:
    virtual ~HostBackend() = default;
    // The emulated clock.
    virtual Ticks now() = 0;
    // Let the emulated clock reach t (sleep in a window, jump headless). May return early when
    // a console break is requested.
    virtual void sleep_until(Ticks t) = 0;
    // The same where nothing can be seen before t (no retrace begins, no key is due): a real-time
    // host may move its clock on at once rather than sleep, and wake once for what comes next.
    virtual void pass_until(Ticks t) { sleep_until(t); }
    // How far the clock stands ahead of the host's time after a passed wait.
    virtual Ticks clock_lead() { return 0; }
    // A real-time clock keeps the sound device's pace: it runs at 1 / (1 + correction) of host
    // time's (correction a few hundred ppm at most).
    virtual void pace_clock(double correction) { (void)correction; }
    // Does this host want the displayed frames' contents?
    virtual bool wants_frames() const = 0;
    // Where the platform writes the next displayed frame before display() (no copy in between);
    // null: a frame of the platform's own.
    virtual DisplayFrame* frame_to_fill() { return nullptr; }
    // A frame has been displayed.
    virtual void display(const DisplayFrame& frame) = 0;
    // Wake a sleeping program flow (a break, a key).
    virtual void wake() {}
};

// The sound for the host's device: mono samples at rate (of the emulated clock).
// clocked: the platform makes them as the emulated clock moves and hands them to write_sound();
//          catch_up() makes them up to the present (from the host's audio thread, when the device
//          needs sound sooner) and tells how many of those written lie ahead of the host's time
//          (the clock's lead after a passed wait): not yet due. pace(correction), from the audio
//          thread too, sets the emulated clock's pace to the device's (HostBackend::pace_clock).
// free:    pull(out, frames) makes frames samples on the host's audio thread whenever the device
//          needs them; the device keeps its own pace.
struct HostSoundSource {
    int rate = 0;
    bool clocked = true;
    int (*catch_up)() = nullptr;
    void (*pace)(double correction) = nullptr;
    void (*pull)(float* out, int frames) = nullptr;
};

// The host as the platform's start and end see it: it runs the program flow (setting the
// HostBackend the flow sees), owns the host's sound device, and is handed the exit code at the end.
class Host {
public:
    virtual ~Host() = default;
    // Before anything else of the host starts: its display, if it needs one. False, with one line
    // on standard error, when there is none (nothing has run; the exit code is 1).
    virtual bool open_display() { return true; }
    // Run the program under this host; the program's exit code, or the host's own when it could
    // not run it (no display, say).
    virtual int run(int (*program)()) = 0;
    // The host's sound device for the source. False when there is none (said on standard error).
    virtual bool open_sound(const HostSoundSource& source)
    {
        (void)source;
        return false;
    }
    // A clocked source's next samples (-1..1), in order, as the emulated clock makes them.
    virtual void write_sound(const float* samples, int frames)
    {
        (void)samples;
        (void)frames;
    }
    virtual void mute_sound(bool muted) { (void)muted; }
    virtual void close_sound() {}
    // The platform's end, after the last frame: the run ended with code (the window closes, the
    // final text screen stays on the terminal or the page, the page shows the code).
    virtual void end(int code) { (void)code; }
};

// The host for the settings; which hosts there are is chosen at link time.
std::unique_ptr<Host> make_host();
// The host the platform started with; null in tests that run the machine without one.
Host* platform_host();
void set_platform_host(std::unique_ptr<Host> host);

// Copy what the adapter shows now into a frame.
void snapshot_display(DisplayFrame& frame);

HostBackend& host();
// The host, or null before the platform has chosen one.
HostBackend* host_if_set();
void set_host(std::unique_ptr<HostBackend> backend);

std::unique_ptr<HostBackend> make_headless_backend();
