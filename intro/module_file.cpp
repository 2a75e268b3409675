/*
 * Copies the tail of the program's own file, from a patched offset to the end, into a separate
 * file in 1 KB blocks, and later has the command interpreter delete that copy.
 */
#include "intro/module_file.h"

#include <string>

#include "platform/machine/dos/dos.h"

namespace {

constexpr std::uint16_t io_source_number = 3;

// The program assembler finds this cell by its tag and writes the executable proper's size into it.
struct ModuleOffsetCell {
    // The 15 characters of the tag and its terminating zero fill this exactly, which puts value at
    // byte 16 of the cell.
    char tag[16];
    std::uint32_t value;
};

} // namespace

extern const volatile ModuleOffsetCell module_offset_cell;
// volatile forces a real read of the stored value; otherwise the compiler could fold 15754 into
// module_offset and a patched cell would have no effect.
const volatile ModuleOffsetCell module_offset_cell = {"ZENOLITH:MODOFS", 15754};

std::uint32_t module_offset() { return module_offset_cell.value; }

std::uint8_t copy_buffer[1024];
std::uint16_t copy_bytes_read = 0;
std::uint16_t copy_bytes_written = 0;

void extract_module()
{
    DosFile program, module;
    dos_open_existing(program, "ZENOLITH.EXE");
    IO_CHECK();
    dos_seek(program, module_offset());
    IO_CHECK();
    dos_create(module, "ZENOLITH.PAL");
    IO_CHECK();
    do {
        copy_bytes_read = dos_block_read(program, copy_buffer, sizeof copy_buffer);
        IO_CHECK();
        // An empty read marks the end and skips the write. A tail of 2500 bytes is read as 1024,
        // 1024, 452 and 0; a short write ends the loop as well.
        copy_bytes_written = copy_bytes_read == 0 ? 0 : dos_block_write(module, copy_buffer, copy_bytes_read);
        IO_CHECK();
    } while (copy_bytes_read != 0 && copy_bytes_written == copy_bytes_read);
    dos_close(program);
    IO_CHECK();
    dos_close(module);
    IO_CHECK();
}

void delete_module_file()
{
    const std::string command_interpreter = get_env("COMSPEC");
    run_program(command_interpreter, "/C DEL ZENOLITH.PAL");
}
