// The music module carried behind the executable proper: copied out into ZENOLITH.PAL at the start,
// deleted through the command interpreter at the end.
#pragma once

#include <cstdint>

// The size of the executable proper, where the module begins; patched in after linking.
std::uint32_t module_offset();

// Bytes moved by the last block read and the last block write of the copy.
extern std::uint8_t copy_buffer[1024];
extern std::uint16_t copy_bytes_read;
extern std::uint16_t copy_bytes_written;

void extract_module();
void delete_module_file();
