// The picture loader on any file: it writes the colour registers and the 64,000 bytes of the frame
// buffer and nothing else, and a failure is a run-time error end, never a fault.
#include <cstdint>
#include <cstring>

#include "graphics/display.h"
#include "graphics/pcx_loader.h"
#include "platform/machine/devices/vga.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

constexpr std::uint8_t untouched = 0xa5;

bool all_untouched(const std::uint8_t* from, const std::uint8_t* to)
{
    for (const std::uint8_t* p = from; p < to; ++p)
        if (*p != untouched) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = fuzz_path("PICTURE.DAT");
    fuzz_write_file(path, data, size);

    fuzz_machine_reset();
    set_video_mode(0x13);
    std::memset(vga.graphics, untouched, sizeof vga.graphics);
    std::memset(vga.dac, untouched, sizeof vga.dac);
    std::memset(picture_palette, 0, sizeof picture_palette);

    const int code = fuzz_run([] { load_pcx_picture(path); });
    if (code >= 0) fuzz_close_files_left_open(path);

    // The memory window past the frame buffer is never written.
    FUZZ_CHECK(all_untouched(vga.graphics + screen_size, vga.graphics + sizeof vga.graphics));
    // The only way out of the loader other than returning is the run-time error of the I/O check.
    FUZZ_CHECK(code == -1 || code == 100);
    if (size < 769) {
        // No marker byte where it should be: the end comes before the registers or a pixel change.
        FUZZ_CHECK(code == 100);
        FUZZ_CHECK(all_untouched(vga.dac, vga.dac + sizeof vga.dac));
        FUZZ_CHECK(all_untouched(vga.graphics, vga.graphics + screen_size));
    } else {
        FUZZ_CHECK(code == -1);
        // Every register came from picture_palette: 6-bit components.
        for (const std::uint8_t component : vga.dac) FUZZ_CHECK(component < 64);
    }
    return 0;
}
