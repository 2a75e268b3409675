// Child programs in the page: a page has no processes, so the command interpreter runs in process;
// nothing else can be started.
#include "platform/processes/child_program.h"

#include <cctype>

#include "tools/command_interpreter/interpreter.h"

namespace {

// The page's file system has the program's folder; the interpreter is named as if it lay there.
constexpr const char* interpreter_path = "/zenolith/COMMAND.COM";

bool names_the_interpreter(const std::string& program)
{
    const std::size_t slash = program.find_last_of("/\\");
    std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "COMMAND.COM";
}

} // namespace

std::string host_command_interpreter() { return interpreter_path; }

bool host_run_child(const std::string& program, const std::vector<std::string>& args, std::string& printed,
                    int& exit_code)
{
    if (!names_the_interpreter(program)) return false;
    exit_code = command_interpreter(args, printed);
    return true;
}
