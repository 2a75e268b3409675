/*
 * Turns retraces of the emulated clock into displayed frames and brings the machine to a fresh
 * state. The clock calls Display, which passes the frame number and time to display_frame; the
 * adapter's state is copied only when the host or a consumer wants it. machine_reset clears the
 * frame consumers, so they are added after it.
 */
#include "platform/machine/machine.h"

#include <chrono>
#include <cstring>

#include "platform/machine/door.h"
#include "platform/machine/devices/keyboard.h"
#include "platform/machine/devices/sound_blaster.h"
#include "platform/machine/devices/vga.h"
#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/ports.h"
#include "platform/machine/trace.h"
#include "platform/machine/sound/module_player.h"
#include "platform/machine/sound/sound_output.h"

namespace {

double host_ms()
{
    using namespace std::chrono;
    // Set at the first call and kept across resets, so host_ms counts from the first traced frame.
    static const auto start = steady_clock::now();
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

// Copy what the adapter shows now into a frame.
void snapshot_display(DisplayFrame& frame)
{
    frame.mode = vga.mode;
    std::memcpy(frame.dac, vga.dac, sizeof frame.dac);
    std::memcpy(frame.graphics, vga.graphics, sizeof frame.graphics);
    std::memcpy(frame.text, vga.text, sizeof frame.text);
    frame.cursor_column = vga.cursor_column;
    frame.cursor_row = vga.cursor_row;
    frame.cursor_start = vga.cursor_start;
    frame.cursor_end = vga.cursor_end;
}

// The displayed frame number, at emulated time at: the trace's frame event, then the frame
// consumers and the host.
void display_frame(std::uint32_t number, Ticks at)
{
    if (trace_enabled())
        TraceEvent("frame", at).field("mode", vga.mode).field("host_ms", host_ms()).emit();
    Host& shown_by = host();
    bool wanted = shown_by.wants_frames();
    for (const FrameConsumer* consumer : frame_consumers()) wanted = wanted || consumer->wants_frames();
    if (!wanted) return;
    // Used when the host lends no frame; it is overwritten by the next frame that needs it.
    static DisplayFrame own;
    DisplayFrame* fill = shown_by.frame_to_fill();
    DisplayFrame& frame = fill ? *fill : own;
    frame.number = number;
    frame.time = at;
    snapshot_display(frame);
    for (FrameConsumer* consumer : frame_consumers())
        if (consumer->wants_frames()) consumer->take_frame(frame);
    // The host's frame may have been filled for a consumer alone, so the host is asked again.
    if (shown_by.wants_frames()) shown_by.display(frame);
}

// The display on the clock: what the adapter shows at each retrace is a displayed frame.
class Display : public ClockDevice {
public:
    void retrace(std::uint32_t number, Ticks at) override { display_frame(number, at); }
    void final_retrace(std::uint32_t number, Ticks at) override { display_frame(number, at); }
};

Display display;

} // namespace

void machine_reset(const MachineConfig& config)
{
    vga_reset();
    keyboard_reset();
    // Comes before the card is attached, because it empties the bus down to the VGA's status port.
    ports_reset();
    sound_blaster_attach(config.blaster_base);
    clock_reset();
    dos_time_reset(config.clock_start);
    clock_add_device(&display);
    scripted_keys_start(config.keys);
    sound_output_attach();
    clear_frame_consumers();
    // Also stops a song still playing and forgets the card found, so minimod_init must run again
    // before device 7 is usable.
    module_player_attach();
    dos_reset();
    // Called only to clear dos_error: a pending error would make the first file operation do
    // nothing.
    io_result();
}
