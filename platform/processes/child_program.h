// Child programs as the host runs them: a process of its own on a desktop; on the web, where a page
// has no processes, the command interpreter in process.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// The command interpreter COMSPEC names where the host sets none; empty when there is none.
std::string host_command_interpreter();

// Run program with the words of its command tail. What it prints (its standard output and error)
// goes into printed; exit_code gets its exit code (-1 when it did not exit by itself). False when it
// could not be started.
bool host_run_child(const std::string& program, const std::vector<std::string>& args, std::string& printed,
                    int& exit_code);

// Desktop only: starts program (looked up on PATH when search) in a process group of its own, so
// a Ctrl-C at the terminal reaches only us, with nothing of ours: standard input from /dev/null,
// each descriptor of moves (ours, the child's) in place, no other from 3 on, no signal blocked and
// the signals of defaults at their default disposition. Returns 0, or the error number.
int spawn_isolated(const char* program, bool search, char* const argv[],
                   std::initializer_list<std::pair<int, int>> moves, const sigset_t& defaults, pid_t& pid);
