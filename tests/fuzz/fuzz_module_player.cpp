// The module player on any module file: load, start, mix a second, stop. The first byte holds the
// player's settings (bits 0..2 song_end_mode, bit 3 ignore_volume_slides, bit 4 the PC speaker
// instead of the Sound Blaster); the rest is the file. Whatever the file holds, the start answers
// with a status, the second of sound is made, and the stop leaves nothing playing.
#include <cstdint>

#include "platform/machine/sound/module_player.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"
#include "sound/module_player.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    static const std::string path = fuzz_path("MODULE.PAL");
    fuzz_write_file(path, data + 1, size - 1);
    const std::uint16_t song_end_mode = data[0] & 7;
    const std::uint16_t ignore_volume_slides = (data[0] >> 3) & 1;
    const std::uint16_t device = data[0] & 0x10 ? 0 : 7;

    fuzz_machine_reset();
    player_init();
    std::uint16_t status = 0xffff;
    player_start(status, device, 9000, ignore_volume_slides, song_end_mode, path);
    FUZZ_CHECK(status == 0 || status == 1 || status == 4);
    const Ticks start = clock_now();
    for (int level = 10; level <= 255; level += 49) {
        player_set_volumes(level, level, level, level);
        delay_ms(100);
    }
    delay_ms(400);
    FUZZ_CHECK(clock_now() - start >= 1000 * ticks_per_ms);
    player_stop();
    FUZZ_CHECK(!module_player_playing());
    return 0;
}
