/*
 * Forwards the headless host's dealings with the real system (the final text screen, the command
 * interpreter, child programs) to free functions; the class's own state is just its virtual clock.
 */
#include "platform/headless/headless.h"

#include "platform/outputs/terminal.h"
#include "platform/processes/child_program.h"

void HeadlessHost::end(int code) { leave_text_screen(code); }

std::string HeadlessHost::command_interpreter() { return host_command_interpreter(); }

bool HeadlessHost::run_child(const std::string& program, const std::vector<std::string>& args, std::string& printed,
                             int& exit_code)
{
    return host_run_child(program, args, printed, exit_code);
}

std::unique_ptr<Host> make_headless_host() { return std::make_unique<HeadlessHost>(); }
