/*
 * Resets the sound card's DSP through its ports and turns the byte it answers with into a sound
 * device number.
 */
#include "sound/sound_blaster.h"

#include "graphics/display.h"
#include "platform/machine/ports.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"

std::uint8_t probe_count = 0;
std::uint8_t probe_value = 0;

namespace {

constexpr std::uint16_t dsp_reset_port = 0x226;
constexpr std::uint16_t dsp_read_data_port = 0x22a;
constexpr std::uint8_t dsp_ready = 0xaa;

} // namespace

void detect_sound_blaster(std::uint16_t& sound_device)
{
    hide_cursor();
    port_out(dsp_reset_port, 1);
    delay_ms(3);
    port_out(dsp_reset_port, 0);
    probe_count = 0;
    do {
        probe_value = port_in(dsp_read_data_port);
        // Counted before the test, so a port that never answers ends the loop at 101.
        ++probe_count;
    } while (probe_value != dsp_ready && probe_count <= 100);
    sound_device = probe_value == dsp_ready ? 7 : 0;
}
