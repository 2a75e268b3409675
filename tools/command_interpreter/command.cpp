// COMMAND.COM of the virtual PC: the command interpreter the intro's environment names when the host
// sets no COMSPEC (interpreter.h says what it does).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/command_interpreter/interpreter.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string printed;
    const int code = command_interpreter(args, printed);
    std::fwrite(printed.data(), 1, printed.size(), stdout);
    return code;
}
