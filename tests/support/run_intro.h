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
// The environment of a headless test run: the host's own variables without any ZENOLITH_ one, then
// ZENOLITH_VIDEO=headless, a fixed clock and the trace into trace_path, then env on top (a value of
// "<unset>" removes the variable). As NAME=VALUE strings.
std::vector<std::string> intro_environment(const std::map<std::string, std::string>& env, const std::string& trace_path);
// A whole file as text (empty when it cannot be read).
std::string read_text_file(const std::string& path);

struct IntroOptions {
    bool copy_dist = true;          // copy the dist folder's files into dir first
    int signal = 0;                 // send this signal...
    int signal_after_ms = 0;        // ...this long after the start
    long file_size_limit = 0;       // RLIMIT_FSIZE for the run, in bytes (0: none)
};
IntroRun run_intro(const std::string& dir, const std::map<std::string, std::string>& env,
                   const IntroOptions& options = IntroOptions{});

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

// The cells of the last text frame captured into folder (frame-NNNNNN.json): 25 rows of 80 (char, attr).
struct TextCells {
    int frame = -1;
    std::vector<std::vector<std::pair<int, int>>> rows;
    std::string row_text(int row) const;   // row 1..25, characters only
};
TextCells last_text_capture(const std::string& folder);

// Rows 191..198 (the scroller's band) of the mode-0x13 frame captured in folder; empty if there is none.
std::vector<unsigned char> band_of(const std::string& folder, int frame);
// The band moved one column to the left from before to after.
bool shifted_by_one(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after);
