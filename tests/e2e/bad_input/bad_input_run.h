// Runs the real program in a folder the way a user meets bad input: any program file, picture or
// command interpreter in the folder, the program's own output kept outside it (so the folder may be
// read-only), and a run that does not end within its time limit killed and reported as a hang.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

#include "tests/support/run_intro.h"

struct BadInputOptions {
    // The executable to start; empty: the folder's ZENOLITH.EXE. The program always opens the
    // folder's ZENOLITH.EXE by name, whatever was started. A name starting with "./" is started
    // as it is, from the folder (which may then have a path longer than PATH_MAX).
    std::string program;
    unsigned closed_descriptors = 0;   // bit n: started with descriptor n (0, 1 or 2) closed
    std::function<void(pid_t)> on_start;   // called with the process id once it runs
    int signal = 0;             // send this signal...
    int signal_after_ms = 0;    // ...this long after the start
    int signal_pid = 0;         // ...to this process (0: the program)
    int time_limit_s = 120;     // then the run is killed
    long file_size_limit = 0;   // RLIMIT_FSIZE of the run, in bytes (0: the test's own)
};

struct BadInputRun : IntroRun {
    bool timed_out = false;
    double signal_to_exit_ms = -1;   // from the signal sent to the end of the run
};

// Starts the program in folder with ZENOLITH_VIDEO=headless, a fixed clock, the trace on, and the
// given variables on top ("<unset>" removes one). Standard output, error and the trace go to a
// temporary folder of their own.
BadInputRun run_in_folder(const std::string& folder, const std::map<std::string, std::string>& env,
                          const BadInputOptions& options = BadInputOptions{});

// Copies the dist folder's files (ZENOLITH.EXE, ZENOLITH.DAT, COMMAND.COM) into folder.
void copy_dist_into(const std::string& folder);

// Every file under folder with its contents, to see that a run changed nothing it should not.
std::map<std::string, std::string> folder_contents(const std::string& folder);

// The intro's module as built (the bytes behind module_offset in ZENOLITH.EXE) and module_offset.
std::string built_module();
std::size_t module_offset();

// A file written with text; an executable shell script.
void write_text(const std::string& path, const std::string& text);
void write_script(const std::string& path, const std::string& body);

// The run ended by itself with this exit code, through the platform end (one exit event, the player
// stopped if it had started), and no sanitizer complained.
void expect_run_ended(const BadInputRun& run, int code);

// A sanitizer's report in the program's error output (the sanitizer builds run the program too).
bool sanitizer_report(const std::string& stderr_text);
