// The host behind the virtual PC: a window with real time, or headless with virtual time.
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
    // Does this host want the displayed frames' contents?
    virtual bool wants_frames() const = 0;
    // A frame has been displayed.
    virtual void display(const DisplayFrame& frame) = 0;
    // Wake a sleeping program flow (a break, a key).
    virtual void wake() {}
};

// Copy what the adapter shows now into a frame.
void snapshot_display(DisplayFrame& frame);

HostBackend& host();
// The host, or null before the platform has chosen one.
HostBackend* host_if_set();
void set_host(std::unique_ptr<HostBackend> backend);

std::unique_ptr<HostBackend> make_headless_backend();
