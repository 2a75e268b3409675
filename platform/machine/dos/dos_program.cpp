// DOS of the virtual PC: the environment, child programs, the I/O check, the run-time error exit
// and the console break.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/machine/door.h"
#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/trace.h"

namespace {

std::atomic<bool> break_requested{false};
// Written on a console break, so that a wait on a child program wakes at once.
int break_pipe[2] = {-1, -1};

void open_break_pipe()
{
    if (break_pipe[0] < 0 && pipe2(break_pipe, O_CLOEXEC | O_NONBLOCK) != 0) break_pipe[0] = break_pipe[1] = -1;
}

} // namespace

void console_break_from_signal()
{
    break_requested.store(true);
    if (break_pipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(break_pipe[1], &byte, 1);
    }
}

void dos_reset()
{
    open_break_pipe();
    char drained[64];
    while (break_pipe[0] >= 0 && ::read(break_pipe[0], drained, sizeof drained) > 0) {
    }
    break_requested.store(false);
}

void request_console_break()
{
    console_break_from_signal();
    if (Host* h = host_if_set()) h->wake();
}

bool console_break_requested() { return break_requested.load(); }

int console_break_fd()
{
    open_break_pipe();
    return break_pipe[0];
}

void io_check(std::uint16_t source, std::uint16_t line)
{
    const int error = io_result();
    if (error != 0) runtime_error_exit(error, source, line);
}

void exit_program(int code) { throw ProgramExit{code}; }

void runtime_error_exit(int number, std::uint16_t segment, std::uint16_t offset)
{
    char message[64];
    std::snprintf(message, sizeof message, "Runtime error %03d at %04X:%04X.", number, segment, offset);
    if (trace_enabled()) {
        char at[16];
        std::snprintf(at, sizeof at, "%04X:%04X", segment, offset);
        TraceEvent("runtime_error").field("number", number).field("at", at).emit();
    }
    // The standard output is the direct console; the host's error stream gets the line too.
    console_write_line(message);
    std::fprintf(stderr, "%s\n", message);
    exit_program(number);
}

std::string get_env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

void run_program(const std::string& program, const std::string& command_tail)
{
    clock_sync();
    int exit_code = -1;
    bool started = false;
    if (!program.empty()) {
        // DOS hands the child its command tail as one string; the host splits it at blanks.
        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < command_tail.size()) {
            while (i < command_tail.size() && command_tail[i] == ' ') ++i;
            std::size_t j = i;
            while (j < command_tail.size() && command_tail[j] != ' ') ++j;
            if (j > i) words.push_back(command_tail.substr(i, j - i));
            i = j;
        }
        std::string printed;
        started = host().run_child(program, words, printed, exit_code);
        // A break ended the child: the run ends below, after the trace has the run.
        if (started && !console_break_requested()) console_write(printed);
    }
    if (trace_enabled())
        TraceEvent("run").field("program", program).field("args", command_tail).field("started", started)
            .field("exit", exit_code).emit();
    clock_sync();
}
