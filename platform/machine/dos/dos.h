// DOS of the virtual PC: files with DOS error numbers, the I/O check and the run-time error exit,
// the environment, child programs, and the end of the program.
#pragma once

#include <cstdint>
#include <string>

// DOS error numbers the platform gives.
enum : int {
    dos_file_not_found = 2,
    dos_path_not_found = 3,
    dos_too_many_open_files = 4,
    dos_access_denied = 5,
    dos_invalid_handle = 6,
    dos_disk_read_error = 100,   // read past the end of a file of bytes
    dos_disk_write_error = 101,
    dos_file_not_open = 103,
    dos_write_protected = 150,
    dos_drive_not_ready = 152,
};

// Result of the last file or console-device operation: 0, or the error number. Taken (and cleared)
// by io_result and by io_check.
extern int dos_error;
int io_result();

// The I/O check after a file or console operation: on an error the program ends with
// "Runtime error NNN at SSSS:OOOO." and the error number as exit code. The location is the
// program's source file number and the line of the failing call.
void io_check(std::uint16_t source, std::uint16_t line);
#define IO_CHECK() io_check(io_source_number, static_cast<std::uint16_t>(__LINE__))

// A file opened by name in the current directory, positioned in bytes.
struct DosFile {
    int handle = -1;
    bool writable = false;
    std::string name;
    bool cut_short = false;   // a write found the disk full (said once on standard error)
};

// Open an existing file with read and write access.
void dos_open_existing(DosFile& file, const std::string& name);
// Create a file, or cut an existing one to length 0.
void dos_create(DosFile& file, const std::string& name);
void dos_seek(DosFile& file, std::uint32_t position);
std::uint32_t dos_file_size(DosFile& file);
// Read or write up to count bytes; the number actually moved is returned.
std::uint16_t dos_block_read(DosFile& file, void* buffer, std::uint16_t count);
std::uint16_t dos_block_write(DosFile& file, const void* buffer, std::uint16_t count);
// Read one byte of a file of bytes: error 100 at the end of the file.
std::uint8_t dos_read_byte(DosFile& file);
void dos_close(DosFile& file);

// Files that may be opened at once, as DOS's FILES= setting gave.
constexpr int dos_max_open_files = 15;

// The environment: the value of name, empty when not set.
std::string get_env(const std::string& name);
// Run a program as a child with the given command tail and wait for it. Nothing is reported.
void run_program(const std::string& program, const std::string& command_tail);

// End the program with an exit code, through the platform end.
[[noreturn]] void exit_program(int code);
// End the program with a run-time error (the message, then the error number as exit code).
[[noreturn]] void runtime_error_exit(int number, std::uint16_t segment, std::uint16_t offset);

// A console break (Ctrl-C, Ctrl-Break, the window closed, a signal): the run ends with 255 at the
// next platform call. Safe from any thread; wakes the program flow.
void request_console_break();
// The same from a signal handler: only what is safe there (the flow wakes at its next look).
void console_break_from_signal();
bool console_break_requested();
// A descriptor that turns readable at a console break, for waits on the host.
int console_break_fd();

// Thrown to unwind the program when it ends; caught by the platform, which then performs its end.
struct ProgramExit {
    int code;
};

// A fresh machine's DOS: no console break pending.
void dos_reset();

// The program proper: the platform runs it after its start.
void program_entry();
