/*
 * Rebuilds the emulated machine for each test and supplies scratch folders, a scoped current
 * directory and whole-file reads and writes. reset() ends the sound and trace of the machine
 * before it, so start_trace() has to come after reset(). An InDirectory that enters a TempDir
 * should be declared after it: destructors run in reverse, and the folder is then left before it
 * is removed.
 */
#include "tests/support/virtual_pc.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/headless/headless.h"
#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/door.h"
#include "platform/machine/devices/keyboard.h"
#include "platform/machine/ports.h"
#include "platform/machine/clock.h"
#include "platform/machine/trace.h"
#include "platform/outputs/trace_file.h"
#include "platform/machine/devices/vga.h"
#include "platform/start/platform.h"

HostSettings VirtualPcTest::bare()
{
    HostSettings settings;
    settings.blaster_base = 0;
    return settings;
}

void VirtualPcTest::reset(HostSettings settings)
{
    // Set here, after the caller's choices, so no test can turn it off.
    settings.headless = true;
    platform_stop_sound();
    host_settings = settings;
    trace_close();
    platform_start(host_settings, make_headless_host());
}

void VirtualPcTest::TearDown()
{
    platform_stop_sound();
    trace_close();
    if (!trace_path_.empty()) std::remove(trace_path_.c_str());
}

double VirtualPcTest::now_ms() const { return ticks_to_ms(clock_now()); }

void VirtualPcTest::start_trace()
{
    if (!trace_path_.empty()) std::remove(trace_path_.c_str());  // a test that starts its trace again
    // mkstemp writes the chosen name over the X's, so this has to be a writable array. Its
    // descriptor is closed at once because the trace is opened by name.
    char name[] = "/tmp/zenolith-trace-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    trace_path_ = name;
    trace_open(trace_path_);
}

std::vector<std::string> VirtualPcTest::trace_lines() const
{
    // Lines still buffered by the writer would be missing from this second view of the file.
    trace_flush();
    std::vector<std::string> lines;
    std::ifstream in(trace_path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TempDir::TempDir()
{
    char name[] = "/tmp/zenolith-test-XXXXXX";
    path_ = mkdtemp(name);
}

TempDir::~TempDir()
{
    // The error_code overloads report failures here instead of throwing out of a destructor.
    std::error_code ignored;
    // Give back write permission first, so read-only fixtures go too.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

InDirectory::InDirectory(const std::string& dir) : previous_(std::filesystem::current_path().string())
{
    std::filesystem::current_path(dir);
}

InDirectory::~InDirectory()
{
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::vector<unsigned char> read_file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_bytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
