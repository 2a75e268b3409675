/*
 * Two start-up checks on the current folder, each giving false and a message in error when the run
 * should not go on. One takes a lock on the folder itself. The other turns each file name into a
 * Place and compares the outputs with the run's own files and with one another. Relative names are
 * resolved against the current folder at the moment of the call.
 */
#include "platform/start/run_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// What a name leads to: the file itself where it exists, else where it would be made.
struct Place {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;   // absolute, links resolved as far as they lead
};

// Empty when the path does not resolve, as when its last part does not exist yet; callers take
// that as the sign to fall back.
std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// stat follows links, so a link and its target get the same device and inode.
Place place_of(const std::string& name)
{
    Place place;
    struct stat st;
    if (stat(name.c_str(), &st) == 0) {
        place.exists = true;
        place.dev = st.st_dev;
        place.ino = st.st_ino;
    }
    place.path = real_path(name);
    if (place.path.empty()) {
        // Not there yet: its folder, resolved, and its own name.
        const std::size_t slash = name.find_last_of('/');
        // "out.wav" gives ".", "/out.wav" gives "/", "a/out.wav" gives "a".
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        const std::string resolved = real_path(folder);
        place.path = resolved.empty() ? name : resolved + (resolved == "/" ? "" : "/") + base;
    }
    return place;
}

bool same_place(const Place& a, const Place& b)
{
    // Device and inode also match hard links, which differ in path. Paths decide only when at
    // least one file is still to be made.
    if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
    return a.path == b.path;
}

// /dev/null takes any number of outputs.
bool is_null_device(const Place& place)
{
    struct stat null_device;
    return place.exists && stat("/dev/null", &null_device) == 0 && place.dev == null_device.st_dev &&
           place.ino == null_device.st_ino;
}

} // namespace

// The lock belongs to this one opening of the folder, so a second call in the same process would
// be refused like another run.
bool claim_run_folder(std::string& error)
{
    // Held open to the process's end: the claim goes with it, however the run ends.
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return true;   // a folder that cannot be opened shows in the program's own errors
    // Only EWOULDBLOCK means that another holds the lock; where locking fails otherwise, the run
    // goes on without a claim.
    if (flock(folder, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return true;
    ::close(folder);
    const std::string here = real_path(".");
    error = "Another ZENOLITH runs in this folder (" + printable(here.empty() ? "." : here) +
            ") and would change its ZENOLITH.PAL under this one; run one at a time here, or each in a folder of "
            "its own (the zenolith launcher does)";
    return false;
}

bool outputs_stay_apart(const HostSettings& settings, std::string& error)
{
    struct Output {
        const char* variable;
        const std::string& name;
    };
    const Output outputs[] = {{"ZENOLITH_TRACE", settings.trace},
                              {"ZENOLITH_WAV", settings.wav},
                              {"ZENOLITH_RECORD", settings.record},
                              {"ZENOLITH_CAPTURE", settings.capture}};
    // The run's own files come first, then each accepted output, so an index below own_files tells
    // which message fits. With a trace "out.txt" and a WAV "./out.txt", neither made yet, both
    // resolve to one path and the WAV is refused.
    std::vector<std::pair<const char*, Place>> taken;
    for (const char* own : {"ZENOLITH.EXE", "ZENOLITH.DAT", "ZENOLITH.PAL", "COMMAND.COM"})
        taken.emplace_back(own, place_of(own));
    const std::size_t own_files = taken.size();
    for (const Output& output : outputs) {
        if (output.name.empty()) continue;
        const Place place = place_of(output.name);
        // Left out of taken, so a later output may name it too.
        if (is_null_device(place)) continue;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (!same_place(place, taken[i].second)) continue;
            if (i < own_files)
                error = std::string(output.variable) + " names " + taken[i].first +
                        ", a file of the run's own; give it another name";
            else
                error = std::string(taken[i].first) + " and " + output.variable + " name the same file (" +
                        printable(output.name) + "); give each a file of its own";
            return false;
        }
        taken.emplace_back(output.variable, place);
    }
    return true;
}
