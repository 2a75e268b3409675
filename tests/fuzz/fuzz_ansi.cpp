// The console device's ANSI interpreter on any byte stream: the first byte says where the rest is
// cut into two writes (a sequence may be split across writes). Whatever comes, the output position
// stays on the 80x25 screen and the device's writes succeed.
#include <cstdint>
#include <string_view>

#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/devices/vga.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

void check_position()
{
    FUZZ_CHECK(vga.cursor_column < vga_text_columns);
    FUZZ_CHECK(vga.cursor_row < vga_text_rows);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    fuzz_machine_reset();
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);

    // Through "CON" opened for writing, as the title goes.
    ConsoleFile con;
    con_open_write(con);
    FUZZ_CHECK(io_result() == 0);
    con_write(con, bytes.substr(0, cut));
    FUZZ_CHECK(io_result() == 0);
    check_position();
    con_write(con, bytes.substr(cut));
    FUZZ_CHECK(io_result() == 0);
    check_position();
    con_close(con);
    FUZZ_CHECK(io_result() == 0);

    // The direct console goes on from wherever the device left the output position.
    console_write(bytes.substr(0, 64));
    check_position();
    return 0;
}
