// The command interpreter of the virtual PC: it carries out "/C DEL name" for a file in the current
// directory, itself, with no shell, and refuses everything else. COMMAND.COM is it as a program;
// a host without processes (the web page) calls it in process.
#pragma once

#include <string>
#include <vector>

// args: the words after the program's name. Returns the exit code; printed gets what it says
// (DOS line ends).
int command_interpreter(const std::vector<std::string>& args, std::string& printed);
