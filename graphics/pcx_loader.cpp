#include "graphics/pcx_loader.h"

#include <cstdint>
#include <cstring>

#include "platform/machine/dos/dos.h"

Palette picture_palette;

namespace {

constexpr std::uint16_t io_source_number = 4;

constexpr std::uint32_t header_size = 128;
constexpr std::uint32_t palette_block_size = 769;  // the marker and 256 colours
constexpr std::uint8_t palette_marker = 12;
constexpr std::uint16_t block_size = 8192;
constexpr std::uint8_t run_flag = 0xc0;
constexpr std::uint8_t run_length_mask = 0x3f;

} // namespace

void load_pcx_picture(const std::string& file_name)
{
    DosFile file;
    dos_open_existing(file, file_name);
    IO_CHECK();
    const std::uint32_t size = dos_file_size(file);
    IO_CHECK();

    // In a file shorter than the palette block this lies far beyond its end (the 32-bit position
    // wraps, as DOS takes it), so the marker read below finds no byte and fails.
    dos_seek(file, size - palette_block_size);
    IO_CHECK();
    const std::uint8_t marker = dos_read_byte(file);
    IO_CHECK();
    if (marker == palette_marker) {
        for (int i = 0; i < 768; ++i) {
            const std::uint8_t byte = dos_read_byte(file);
            IO_CHECK();
            picture_palette[i] = static_cast<std::uint8_t>(byte >> 2);
        }
    }
    video_bios_write_registers(0, 256, picture_palette);

    dos_seek(file, header_size);
    IO_CHECK();

    std::uint8_t block[block_size];
    std::uint16_t index = block_size;
    // Bytes the last block read delivered: decoding stops where the file's data ends, never
    // taking what an earlier block left behind in the buffer.
    std::uint16_t available = block_size;
    std::uint16_t position = 0;
    while (position < screen_size) {
        if (index == block_size) {
            available = dos_block_read(file, block, block_size);
            IO_CHECK();
            index = 0;
        }
        if (index >= available) break;
        const std::uint8_t b = block[index++];
        if ((b & run_flag) == run_flag) {
            const std::uint16_t n = b & run_length_mask;
            if (index == block_size) {
                available = dos_block_read(file, block, block_size);
                IO_CHECK();
                index = 0;
            }
            if (index >= available) break;
            const std::uint8_t colour = block[index++];
            const std::uint16_t room = static_cast<std::uint16_t>(screen_size - position);
            std::memset(screen + position, colour, n < room ? n : room);
            position = static_cast<std::uint16_t>(position + n);
        } else {
            screen[position] = b;
            position = static_cast<std::uint16_t>(position + 1);
        }
    }

    dos_close(file);
    IO_CHECK();
}
