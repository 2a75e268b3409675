/*
 * Runs the built program as a child process in a test's folder and turns what it leaves behind
 * into values a test can compare. run_intro builds the environment, spawns the program, waits for
 * it and gathers exit code, output and trace lines; the trace helpers then pick events and fields
 * out of those lines by plain text search, without a JSON parser. The remaining functions read
 * captured frames from a folder: indexed PNGs for graphics and JSON cells for text. They rely on
 * the exact spacing, key order and file names the program writes, so a change of format there must
 * be matched here.
 */
#include "tests/support/run_intro.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

std::string dist_dir()
{
    // The fallback is relative, so it holds only when the tests run from the folder that contains
    // build.
    const char* d = std::getenv("ZENOLITH_DIST");
    return d ? d : "build/dist";
}


// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_text_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Later layers win: the inherited environment, then the fixed headless, clock and trace settings,
// then the test's own. The value "<unset>" removes a variable, even one of the fixed settings.
std::vector<std::string> intro_environment(const std::map<std::string, std::string>& env, const std::string& trace_path)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Nine is the length of "ZENOLITH_". Dropping inherited variables with that prefix keeps
        // settings in the caller's shell from changing the run.
        if (eq && std::strncmp(*e, "ZENOLITH_", 9) != 0) vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    vars["ZENOLITH_VIDEO"] = "headless";
    vars["ZENOLITH_CLOCK"] = "12:34:56.78";
    vars["ZENOLITH_TRACE"] = trace_path;
    for (const auto& [k, v] : env) {
        if (v == "<unset>")
            vars.erase(k);
        else
            vars[k] = v;
    }
    std::vector<std::string> strings;
    for (const auto& [k, v] : vars) strings.push_back(k + "=" + v);
    return strings;
}

IntroRun run_intro(const std::string& dir, const std::map<std::string, std::string>& env, const IntroOptions& options)
{
    if (options.copy_dist)
        for (const auto& entry : fs::directory_iterator(dist_dir())) {
            const fs::path target = fs::path(dir) / entry.path().filename();
            // A file already in the folder is kept, so a test can put its own variant there before
            // the run.
            if (!fs::exists(target)) fs::copy(entry.path(), target, fs::copy_options::copy_symlinks);
        }
    const std::string trace = dir + "/.trace.jsonl";
    std::vector<std::string> strings = intro_environment(env, trace);
    std::vector<char*> envp;
    // envp points into these strings, so the vector must stay unchanged until the program has been
    // spawned.
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so the output paths above are opened before
    // the child changes folder. The program's path is made absolute because it is used after that
    // change.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const std::string program = fs::absolute(fs::path(dir) / "ZENOLITH.EXE").string();
    const std::string exe = fs::exists(program) ? program : fs::absolute(fs::path(dist_dir()) / "ZENOLITH.EXE").string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    IntroRun run;
    pid_t pid;
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    if (options.file_size_limit > 0) {
        // The child inherits the limit across the spawn. Only the soft limit is lowered, so the
        // old value can be put back right afterwards; in between it binds the test process too.
        rlimit limit = old_limit;
        limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    setrlimit(RLIMIT_FSIZE, &old_limit);
    if (spawned == 0) {
        if (options.signal) {
            usleep(static_cast<useconds_t>(options.signal_after_ms) * 1000);
            kill(pid, options.signal);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal maps above the range of exit codes: signal 9 gives 1009, while a
        // normal exit gives 0 to 255. If the spawn failed, exit_code keeps its initial value.
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.stdout_text = read_text_file(out_path);
    run.stderr_text = read_text_file(err_path);
    std::istringstream lines(read_text_file(trace));
    for (std::string line; std::getline(lines, line);) run.trace.push_back(line);
    // Everything has been read by now. Removing the three files leaves the folder without the
    // harness's own traces, and removing one that does not exist is no error.
    fs::remove(out_path);
    fs::remove(err_path);
    fs::remove(trace);
    return run;
}

std::vector<std::string> trace_events(const IntroRun& run, const std::string& name)
{
    std::vector<std::string> out;
    // The closing quote is part of the tag, so asking for "key" does not also match an event whose
    // name merely begins with it.
    const std::string tag = "{\"ev\": \"" + name + "\"";
    for (const auto& line : run.trace)
        if (line.rfind(tag, 0) == 0) out.push_back(line);
    return out;
}

double json_number(const std::string& line, const std::string& key)
{
    const std::string tag = "\"" + key + "\": ";
    const auto at = line.find(tag);
    // NAN compares false with everything, itself included, so a missing key fails equality and
    // range checks and cannot pass as a real 0.
    if (at == std::string::npos) return NAN;
    return std::strtod(line.c_str() + at + tag.size(), nullptr);
}

std::string json_string(const std::string& line, const std::string& key)
{
    const std::string tag = "\"" + key + "\": \"";
    const auto at = line.find(tag);
    if (at == std::string::npos) return {};
    // The value ends at the next quote; escapes are not decoded, so this suits plain values only.
    const auto end = line.find('"', at + tag.size());
    return line.substr(at + tag.size(), end - at - tag.size());
}

#include <png.h>

bool read_png_indexed(const std::string& path, int& width, int& height, std::vector<unsigned char>& pixels,
                      std::vector<unsigned char>& palette)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // An image without a palette is refused, because converting it would make up indices that the
    // captured frame never had.
    if (!(image.format & PNG_FORMAT_FLAG_COLORMAP)) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB_COLORMAP;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    pixels.resize(PNG_IMAGE_SIZE(image));
    // 256 entries of 3 bytes; those the file does not define stay black.
    palette.assign(768, 0);
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, palette.data()) != 0;
    png_image_free(&image);
    return ok;
}

// Three steps in order, at most one per trace line: the colour event, the next delay, then a frame
// at or after its end. A delay at t 1000 of 5 ms gives 1005, so a frame at 1003 is passed over and
// one at 1005 is the answer. The result is -1 when the trace stops before that.
int first_demo_frame(const IntroRun& run)
{
    // After the star colours, the loop's first pass delays 5 ms and then waits for a retrace: its
    // frame is the first one displayed once that delay is over.
    bool colours_set = false;
    double delay_end = -1;
    for (const auto& line : run.trace) {
        if (line.rfind("{\"ev\": \"dac\"", 0) == 0 && json_number(line, "first") == 20 && json_number(line, "count") == 1)
            colours_set = true;
        else if (colours_set && delay_end < 0 && line.rfind("{\"ev\": \"delay\"", 0) == 0)
            delay_end = json_number(line, "t") + json_number(line, "ms");
        else if (delay_end >= 0 && line.rfind("{\"ev\": \"frame\"", 0) == 0 && json_number(line, "t") >= delay_end)
            return static_cast<int>(json_number(line, "frame"));
    }
    return -1;
}

std::string TextCells::row_text(int row) const
{
    std::string text;
    // Rows count from 1; one outside the capture gives an empty string, not an error.
    if (row < 1 || row > static_cast<int>(rows.size())) return text;
    for (const auto& cell : rows[row - 1]) text += static_cast<char>(cell.first);
    return text;
}

TextCells last_text_capture(const std::string& folder)
{
    TextCells cells;
    std::string newest;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // "frame-", six digits and ".json" make 17 characters. The length is tested first because
        // substr(12) would throw on a shorter name. The zero-padded number lets the string
        // comparison below find the latest frame.
        if (name.size() == 17 && name.rfind("frame-", 0) == 0 && name.substr(12) == ".json") {
            const std::string text = read_text_file(entry.path().string());
            if (text.find("\"cells\"") != std::string::npos && name > newest) newest = name;
        }
    }
    if (newest.empty()) return cells;
    const std::string text = read_text_file(folder + "/" + newest);
    cells.frame = std::stoi(newest.substr(6, 6));
    // The cells: after "cells", 25 arrays of 80 [char, attr] pairs.
    std::size_t at = text.find("\"cells\"");
    for (int row = 0; row < 25; ++row) {
        std::vector<std::pair<int, int>> line;
        for (int c = 0; c < 80; ++c) {
            // Only a bracket directly followed by a digit opens a pair, so the brackets of the
            // outer arrays are skipped. From "[32, 7]" the first strtol reads 32 and stops at the
            // comma, and the second starts after it and reads 7.
            at = text.find('[', at + 1);
            while (at != std::string::npos && !std::isdigit(static_cast<unsigned char>(text[at + 1]))) at = text.find('[', at + 1);
            // A capture that ends early gives only the rows completed so far.
            if (at == std::string::npos) return cells;
            char* end = nullptr;
            const long ch = std::strtol(text.c_str() + at + 1, &end, 10);
            const long attr = std::strtol(end + 1, nullptr, 10);
            line.emplace_back(static_cast<int>(ch), static_cast<int>(attr));
        }
        cells.rows.push_back(line);
    }
    return cells;
}

std::vector<unsigned char> band_of(const std::string& folder, int frame)
{
    char name[64];
    std::snprintf(name, sizeof name, "/frame-%06d.png", frame);
    int w = 0, h = 0;
    std::vector<unsigned char> pixels, palette;
    // A missing, unindexed or wrongly sized picture gives an empty vector, which callers must rule
    // out before they index it.
    if (!read_png_indexed(folder + name, w, h, pixels, palette) || w != 320 || h != 200) return {};
    // Rows 191 to 198 counted from 0: 8 rows of 320 indices, 2560 bytes.
    return std::vector<unsigned char>(pixels.begin() + 191 * 320, pixels.begin() + 199 * 320);
}

// True when the band moved one pixel to the left. Both arguments must hold a full band of 2560
// bytes. Column 319 is not compared, since its new pixel comes from outside the old band.
bool shifted_by_one(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after)
{
    for (int row = 0; row < 8; ++row)
        for (int x = 0; x < 319; ++x)
            if (after[row * 320 + x] != before[row * 320 + x + 1]) return false;
    return true;
}
