// Child programs as the host runs them: a process of its own on a desktop; on the web, where a page
// has no processes, the command interpreter in process.
#pragma once

#include <string>
#include <vector>

// The command interpreter COMSPEC names where the host sets none; empty when there is none.
std::string host_command_interpreter();

// Run program with the words of its command tail. What it prints (its standard output and error)
// goes into printed; exit_code gets its exit code (-1 when it did not exit by itself). False when it
// could not be started.
bool host_run_child(const std::string& program, const std::vector<std::string>& args, std::string& printed,
                    int& exit_code);
