#include "platform/machine/dos/console.h"

#include <algorithm>
#include <string>

#include "platform/machine/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/trace.h"
#include "platform/machine/devices/vga.h"

std::uint8_t text_attribute = 0x07;

namespace {

constexpr int last_column = vga_text_columns - 1;
constexpr int last_row = vga_text_rows - 1;

// The output position, always on the screen whatever was stored in the BIOS fields.
int cursor_column() { return std::min<int>(vga.cursor_column, last_column); }
int cursor_row() { return std::min<int>(vga.cursor_row, last_row); }
void set_cursor(int column, int row)
{
    vga.cursor_column = static_cast<std::uint8_t>(std::clamp(column, 0, last_column));
    vga.cursor_row = static_cast<std::uint8_t>(std::clamp(row, 0, last_row));
}

void put_cell(int column, int row, std::uint8_t ch, std::uint8_t attribute)
{
    const int cell = 2 * (row * vga_text_columns + column);
    vga.text[cell] = ch;
    vga.text[cell + 1] = attribute;
}

// Rows up by one, the bottom row blank in the given attribute.
void scroll_up(std::uint8_t attribute)
{
    std::copy(vga.text + 2 * vga_text_columns, vga.text + sizeof vga.text, vga.text);
    for (int c = 0; c < vga_text_columns; ++c) put_cell(c, last_row, ' ', attribute);
}

// One byte of console output as the PC's console drivers do it, in the given attribute.
void output_byte(std::uint8_t ch, std::uint8_t attribute)
{
    int column = cursor_column(), row = cursor_row();
    switch (ch) {
    case 7: return;  // the bell: a beep, nothing on screen
    case 8:
        if (column > 0) --column;
        break;
    case 10:
        if (row < last_row) ++row;
        else scroll_up(attribute);
        break;
    case 13: column = 0; break;
    default:
        put_cell(column, row, ch, attribute);
        if (++column > last_column) {
            column = 0;
            if (row < last_row) ++row;
            else scroll_up(attribute);
        }
        break;
    }
    set_cursor(column, row);
}

// ---- ANSI.SYS ----

struct AnsiDriver {
    enum class State : std::uint8_t { text, escape, parameters, quoted };
    static constexpr int max_parameters = 16;

    State state = State::text;
    std::uint8_t attribute = 0x07;
    std::uint8_t saved_column = 0, saved_row = 0;
    std::uint8_t parameters[max_parameters] = {};
    int last_parameter = 0;   // index of the parameter being read
    bool too_many = false;    // digits past the last slot are read and dropped
    char quote = 0;
};

AnsiDriver ansi;

// ANSI colour numbers 0..7 (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr std::uint8_t pc_colour(int ansi_colour)
{
    return static_cast<std::uint8_t>(((ansi_colour & 1) << 2) | (ansi_colour & 2) | ((ansi_colour & 4) >> 2));
}

// Select graphic rendition: each parameter keeps the attribute bits of its mask and sets its bits.
void select_rendition(int parameter)
{
    std::uint8_t keep, set;
    if (parameter == 0) keep = 0x00, set = 0x07;
    else if (parameter == 1) keep = 0xff, set = 0x08;
    else if (parameter == 4) keep = 0xf8, set = 0x01;
    else if (parameter == 5) keep = 0xff, set = 0x80;
    else if (parameter == 7) keep = 0xf8, set = 0x70;
    else if (parameter == 8) keep = 0x88, set = 0x00;
    else if (parameter >= 30 && parameter <= 37) keep = 0xf8, set = pc_colour(parameter - 30);
    else if (parameter >= 40 && parameter <= 47) keep = 0x8f, set = static_cast<std::uint8_t>(pc_colour(parameter - 40) << 4);
    else return;
    ansi.attribute = static_cast<std::uint8_t>((ansi.attribute & keep) | set);
}

void erase(int from_column, int from_row, int to_column, int to_row)
{
    for (int row = from_row; row <= to_row; ++row)
        for (int column = from_column; column <= to_column; ++column) put_cell(column, row, ' ', ansi.attribute);
}

// Carry out a command; false when the character is no command.
bool run_command(char command)
{
    const int first = ansi.parameters[0];
    const int count = first == 0 ? 1 : first;
    const int column = cursor_column(), row = cursor_row();
    switch (command) {
    case 'A': set_cursor(column, row - count); return true;
    case 'B': set_cursor(column, row + count); return true;
    case 'C': set_cursor(column + count, row); return true;
    case 'D': set_cursor(column - count, row); return true;
    case 'H':
    case 'f': {
        const int to_row = first == 0 ? 1 : first;
        const int second = ansi.last_parameter >= 1 ? ansi.parameters[1] : 0;
        const int to_column = second == 0 ? 1 : second;
        set_cursor(to_column - 1, to_row - 1);
        return true;
    }
    case 'J':
        erase(0, 0, last_column, last_row);
        set_cursor(0, 0);
        return true;
    case 'K': erase(column, row, last_column, row); return true;
    case 's':
        ansi.saved_column = static_cast<std::uint8_t>(column);
        ansi.saved_row = static_cast<std::uint8_t>(row);
        return true;
    case 'u': set_cursor(ansi.saved_column, ansi.saved_row); return true;
    case 'm':
        for (int i = 0; i <= ansi.last_parameter; ++i) select_rendition(ansi.parameters[i]);
        return true;
    case 'h':  // set and reset mode: the screen stays 80x25 text with wrap on
    case 'l':
    case 'n':  // device status report: nothing reads the console here
    case 'p':  // key assignment: the keyboard is not the driver's here
    case 'q':
    case 'R': return true;
    default: return false;
    }
}

void start_parameter()
{
    ansi.parameters[ansi.last_parameter] = 0;
}

void ansi_text_byte(std::uint8_t ch)
{
    if (ch == 27) {
        ansi.state = AnsiDriver::State::escape;
        return;
    }
    if (ch == 9) {
        do output_byte(' ', ansi.attribute);
        while (cursor_column() % 8 != 0);
        return;
    }
    output_byte(ch, ansi.attribute);
}

void ansi_byte(std::uint8_t ch)
{
    switch (ansi.state) {
    case AnsiDriver::State::text: ansi_text_byte(ch); return;
    case AnsiDriver::State::escape:
        if (ch == '[') {
            ansi.state = AnsiDriver::State::parameters;
            ansi.last_parameter = 0;
            ansi.too_many = false;
            start_parameter();
            return;
        }
        ansi.state = AnsiDriver::State::text;
        ansi_text_byte(ch);
        return;
    case AnsiDriver::State::quoted:
        // A quoted string (a key assignment's text) runs to its closing quote and is dropped.
        if (static_cast<char>(ch) == ansi.quote) ansi.state = AnsiDriver::State::parameters;
        return;
    case AnsiDriver::State::parameters: break;
    }
    if (ch >= '0' && ch <= '9') {
        if (ansi.too_many) return;
        const int value = ansi.parameters[ansi.last_parameter] * 10 + (ch - '0');
        ansi.parameters[ansi.last_parameter] = static_cast<std::uint8_t>(std::min(value, 255));
        return;
    }
    if (ch == ';') {
        if (ansi.last_parameter + 1 < AnsiDriver::max_parameters) {
            ++ansi.last_parameter;
            start_parameter();
        } else {
            ansi.too_many = true;
        }
        return;
    }
    if (ch == '=' || ch == '?') return;
    if (ch == '"' || ch == '\'') {
        ansi.quote = static_cast<char>(ch);
        ansi.state = AnsiDriver::State::quoted;
        return;
    }
    ansi.state = AnsiDriver::State::text;
    if (!run_command(static_cast<char>(ch))) ansi_text_byte(ch);
}

// DOS error numbers of text files.
constexpr int error_file_not_open = 103;
constexpr int error_not_open_for_output = 105;

// A console-device operation starts here: the clock catches up, and a pending error makes it do nothing.
bool con_begin()
{
    clock_sync();
    return dos_error == 0;
}

} // namespace

void clear_screen()
{
    clock_sync();
    for (int row = 0; row < vga_text_rows; ++row)
        for (int column = 0; column < vga_text_columns; ++column) put_cell(column, row, ' ', text_attribute);
    set_cursor(0, 0);
}

void move_cursor(int column, int row)
{
    clock_sync();
    if (column < 1 || column > vga_text_columns || row < 1 || row > vga_text_rows) return;
    set_cursor(column - 1, row - 1);
}

void console_write(std::string_view text)
{
    clock_sync();
    for (const char c : text) output_byte(static_cast<std::uint8_t>(c), text_attribute);
}

void console_write_line(std::string_view text)
{
    console_write(text);
    output_byte(13, text_attribute);
    output_byte(10, text_attribute);
}

void console_start()
{
    if (vga.mode != 3) video_bios_set_mode(3);
    const int cell = 2 * (cursor_row() * vga_text_columns + cursor_column());
    text_attribute = vga.text[cell + 1] & 0x7f;
    ansi_reset();
}

void ansi_write(std::string_view bytes)
{
    for (const char c : bytes) ansi_byte(static_cast<std::uint8_t>(c));
}

void ansi_reset() { ansi = AnsiDriver{}; }

std::uint8_t ansi_attribute() { return ansi.attribute; }

void con_open_read(ConsoleFile& file)
{
    if (!con_begin()) return;
    file.mode = ConsoleFile::input;
}

void con_open_write(ConsoleFile& file)
{
    if (!con_begin()) return;
    file.mode = ConsoleFile::output;
}

void con_write(ConsoleFile& file, std::string_view text)
{
    if (!con_begin()) return;
    if (file.mode != ConsoleFile::output) {
        dos_error = file.mode == ConsoleFile::input ? error_not_open_for_output : error_file_not_open;
        return;
    }
    if (trace_enabled()) TraceEvent("con").hex("bytes", text.data(), text.size()).emit();
    ansi_write(text);
}

void con_write_line(ConsoleFile& file, std::string_view text)
{
    std::string line(text);
    line += "\r\n";
    con_write(file, line);
}

void con_close(ConsoleFile& file)
{
    if (!con_begin()) return;
    if (file.mode == ConsoleFile::closed) {
        dos_error = error_file_not_open;
        return;
    }
    file.mode = ConsoleFile::closed;
}
