// Runs the real program headless, in a folder of its own, for end-to-end tests.
#pragma once

#include <map>
#include <string>
#include <vector>

// The dist folder of the build (ZENOLITH_DIST, set by CTest).
std::string dist_dir();

struct IntroRun {
    int exit_code = -1;
    std::string stdout_text;
    std::string stderr_text;
    std::vector<std::string> trace;   // one JSON object a line
};

// Copies the dist folder's files into dir (unless they are there already) and runs ZENOLITH.EXE
// there with ZENOLITH_VIDEO=headless, a fixed clock, the trace on, and the given variables on top
// (a value of "<unset>" removes the variable).
IntroRun run_intro(const std::string& dir, const std::map<std::string, std::string>& env, bool copy_dist = true);

// Trace lines whose "ev" is the given name.
std::vector<std::string> trace_events(const IntroRun& run, const std::string& name);
// A numeric field of a trace line (NaN when missing); a string field.
double json_number(const std::string& line, const std::string& key);
std::string json_string(const std::string& line, const std::string& key);

// An indexed 8-bit PNG as written by the capture: pixels and the palette (768 bytes). False if unreadable.
bool read_png_indexed(const std::string& path, int& width, int& height, std::vector<unsigned char>& pixels,
                      std::vector<unsigned char>& palette);
// The displayed frame of the demo loop's first pass: the first frame after the star colours are set.
int first_demo_frame(const IntroRun& run);
