// The door between the machine and its host: the one interface every host implements (headless,
// the SDL desktop, the web page). The machine calls through it for the clock, the program flow's
// sleeps, the displayed frames, the sound's sink and child programs; the platform's start hands
// it the program to run and, at the end, the exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/ticks.h"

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

// The machine's sound as a host device takes it: mono samples (-1..1) at rate of the emulated
// clock. The host's audio thread calls these, never the program flow.
struct SoundSource {
    int rate = 0;
    // Clocked: the sound up to emulated time now, to write_sound(); how many of the samples
    // written lie ahead of host time (the clock stands lead ahead of it after a passed wait).
    int (*catch_up)(Ticks now, Ticks lead) = nullptr;
    // Pulled: frames samples made now, at the device's own pace.
    void (*pull)(float* out, int frames) = nullptr;
};

// How a host takes the machine's sound.
enum class SoundFeed {
    none,      // no device: the machine's sound goes only to its taps (WAV, recordings, the page)
    clocked,   // as the emulated clock makes it, through write_sound()
    pulled,    // the device's thread pulls it (the clock follows the display, not the device)
};

class Host {
public:
    virtual ~Host() = default;

    // ---- The start and the end
    // Before anything else of the host starts: its display, if it needs one. False, with one line
    // on standard error, when there is none (nothing has run; the exit code is 1).
    virtual bool open_display() { return true; }
    // Run the program flow (on this thread or one of the host's), from emulated time 0; its exit
    // code, or the host's own when it could not run it.
    virtual int run(int (*program)()) = 0;
    // The platform's end, after the last frame: the run ended with code.
    virtual void end(int code) { (void)code; }

    // ---- The emulated clock
    // Emulated time; 0 until run() starts the clock.
    virtual Ticks now() = 0;
    // Let the emulated clock reach t (sleep in real time, jump in virtual time). May return early
    // when woken (a console break, a key).
    virtual void sleep_until(Ticks t) = 0;
    // The same where nothing can be seen before t (no retrace begins, no key is due): a real-time
    // host may move its clock on at once rather than sleep, and wake once for what comes next.
    virtual void pass_until(Ticks t) { sleep_until(t); }
    // Wake a sleeping program flow; from any thread.
    virtual void wake() {}

    // ---- The displayed frames
    // Does the host itself show the frames? (The frame consumers may want them all the same.)
    virtual bool wants_frames() const = 0;
    // Where the machine writes the next displayed frame before display() (no copy in between);
    // null: a frame of the machine's own.
    virtual DisplayFrame* frame_to_fill() { return nullptr; }
    virtual void display(const DisplayFrame& frame) = 0;

    // ---- The sound's sink
    // The host's device for the source, and how it takes the sound. SoundFeed::none when there is
    // no device (said on standard error where the host should have had one).
    virtual SoundFeed open_sound(const SoundSource& source)
    {
        (void)source;
        return SoundFeed::none;
    }
    // Clocked: the next samples, in order, as the emulated clock makes them.
    virtual void write_sound(const float* samples, int frames)
    {
        (void)samples;
        (void)frames;
    }
    // While muted the device plays silence; the taps keep the sound.
    virtual void mute_sound(bool muted) { (void)muted; }
    virtual void close_sound() {}

    // ---- Child programs
    // The command interpreter COMSPEC names where the host's environment sets none; empty: none.
    virtual std::string command_interpreter() = 0;
    // Run program with the words of its command tail and wait for it. What it prints goes into
    // printed; exit_code gets its exit code (-1 when it did not exit by itself). False when it
    // could not be started.
    virtual bool run_child(const std::string& program, const std::vector<std::string>& args, std::string& printed,
                           int& exit_code) = 0;
};

// The host the machine runs under; set by the platform's start (or a test) before anything runs.
Host& host();
// The host, or null before one is set.
Host* host_if_set();
void set_host(std::unique_ptr<Host> host);

// Consumers of the displayed frames beside the host (captures, recordings, the scripted host
// keys): each displayed frame goes to every consumer that wants it, in the order they were added,
// then to the host.
class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;
    virtual bool wants_frames() const = 0;
    virtual void take_frame(const DisplayFrame& frame) = 0;
};
void add_frame_consumer(FrameConsumer* consumer);
void clear_frame_consumers();
const std::vector<FrameConsumer*>& frame_consumers();
