// What every fuzz target shares: a fresh headless virtual PC for each input, a private folder for
// the files an input becomes, and the program's end caught as an outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/machine/dos/dos.h"

// A new machine: headless with its virtual clock, the default VGA in text mode, an empty key
// buffer, a Sound Blaster at 0x220, the console as after boot, no pending DOS error.
void fuzz_machine_reset();

// A path in the target's own temporary folder (made on first use, removed with its files at exit).
std::string fuzz_path(const char* name);
void fuzz_write_file(const std::string& path, const std::uint8_t* data, std::size_t size);

// A program end (ProgramExit, as a run-time error ends the program) closes the files the program
// had open, as DOS did at a program's end; here the process goes on, so they are closed for it.
void fuzz_close_files_left_open(const std::string& path);

// Runs f: the exit code when it ended the program, or -1 when it returned.
template <typename F>
int fuzz_run(F f)
{
    try {
        f();
        return -1;
    } catch (const ProgramExit& end) {
        return end.code;
    }
}

// A broken promise of the code under test: report it and abort, which libFuzzer records as a crash.
[[noreturn]] void fuzz_fail(const char* what);
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) fuzz_fail(#condition);                                                   \
    } while (false)
