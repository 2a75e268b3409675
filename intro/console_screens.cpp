/*
 * Writes the intro's text screens by two routes. The title goes line by line through the console
 * device, while the detection lines and the credits go straight onto the text screen at a chosen
 * position and attribute. The direct writes share one output position and text_attribute, so what
 * one call leaves set carries over into the next.
 */
#include "intro/console_screens.h"

#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"

namespace {
constexpr std::uint16_t io_source_number = 2;
}

// title_lines comes from the table tools/title_table makes at build time.
void show_title()
{
    clear_screen();
    ConsoleFile con;
    con_open_read(con);
    // The outcome of opening for reading is taken and dropped; the check further down follows the
    // open for writing.
    io_result();
    con_open_write(con);
    IO_CHECK();
    for (const std::string_view line : title_lines) {
        con_write_line(con, line);
        IO_CHECK();
    }
    con_close(con);
    IO_CHECK();
}

void show_detection_heading()
{
    move_cursor(1, 14);
    text_attribute = 15;
    console_write_line("SoundBlaster Autodetection...");
    IO_CHECK();
}

void show_detection_result()
{
    // No attribute is set here: in the main sequence the line inherits the 15 from
    // show_detection_heading. A sound_device other than 0 or 7 prints nothing.
    move_cursor(1, 16);
    if (sound_device == 0) {
        console_write_line("Soundblaster NOT detected.  Using PC Squeaker.");
        IO_CHECK();
    }
    if (sound_device == 7) {
        console_write_line("Soundblaster Detected and Utilized.");
        IO_CHECK();
    }
}

namespace {

// One write of the credits: a position (column 0: where the last write ended), the attribute,
// the text and whether a line end follows.
struct CreditsWrite {
    int column, row;
    std::uint8_t attribute;
    std::string_view text;
    bool line_end;
};

constexpr CreditsWrite credits[] = {
    {25, 2, 8, "\xfa\xf9", false}, {0, 0, 3, " Demo Coded by Mordax ", false}, {0, 0, 8, "\xf9\xfa", true},
    {29, 3, 8, "\xfa\xf9", false}, {0, 0, 3, " VGA by Kyrel ", false},         {0, 0, 8, "\xf9\xfa", true},
    {34, 4, 11, "K", false},       {0, 0, 3, "OR", false},                     {0, 0, 8, "VA", false},
    {0, 0, 3, "NE", false},        {0, 0, 11, "X", true},
};

} // namespace

void show_credits()
{
    for (const CreditsWrite& w : credits) {
        // On the first row the two characters at column 25 leave the output at 27, the
        // 22-character text fills 27..48, and the closing pair lands on 49.
        if (w.column != 0) move_cursor(w.column, w.row);
        text_attribute = w.attribute;
        if (w.line_end) console_write_line(w.text);
        else console_write(w.text);
        IO_CHECK();
    }
}
