/*
 * Sets mode and cursor shape through the video BIOS and times the retrace by polling the VGA
 * status port.
 */
#include "graphics/display.h"

#include "platform/machine/ports.h"

namespace {
constexpr std::uint16_t input_status_1 = 0x3da;
constexpr std::uint8_t vertical_retrace_bit = 0x08;
}

void set_video_mode(std::uint8_t mode) { video_bios_set_mode(mode & 0x7f); }

void hide_cursor() { video_bios_set_cursor_shape(0x20, 0x00); }

void restore_cursor() { video_bios_set_cursor_shape(7, 7); }

void wait_vertical_retrace()
{
    // Outside a retrace, the second loop alone would return at once.
    while (!(port_in(input_status_1) & vertical_retrace_bit)) {}
    while (port_in(input_status_1) & vertical_retrace_bit) {}
}
