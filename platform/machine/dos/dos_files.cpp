// DOS files: names relative to the current directory, errors as DOS numbers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>

#include "platform/machine/dos/dos.h"
#include "platform/machine/dos/host_files.h"
#include "platform/machine/clock.h"
#include "platform/machine/trace.h"

int dos_error = 0;

namespace {

int open_files = 0;

int dos_error_from_errno(int e)
{
    switch (e) {
    case ENOENT: return dos_file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dos_path_not_found;
    case EMFILE:
    case ENFILE: return dos_too_many_open_files;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return dos_access_denied;
    case EROFS: return dos_write_protected;
    case EBADF: return dos_invalid_handle;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return dos_disk_write_error;
    default: return dos_drive_not_ready;
    }
}

void trace_file(const char* op, const std::string& name, long long bytes, int error)
{
    if (trace_enabled())
        TraceEvent("file").field("op", op).field("name", name).field("bytes", bytes).field("error", error).emit();
}

// Every operation starts here: the clock catches up, and a pending error makes it do nothing.
bool begin(DosFile& file, bool must_be_open)
{
    clock_sync();
    if (dos_error != 0) return false;
    if (must_be_open && file.handle < 0) {
        dos_error = dos_file_not_open;
        return false;
    }
    return true;
}

} // namespace

int io_result()
{
    const int e = dos_error;
    dos_error = 0;
    return e;
}

namespace {

// The folder a name lies in: writable to DOS only with its owner's write bit, for root too.
bool folder_writable(const std::string& name)
{
    const auto slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    struct stat st;
    return stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IWUSR);
}

// Open (or create) a file as DOS would: a full file table, a folder, a file without its owner's
// write bit, or a new file in a folder without it (read-only to DOS, for root too) is refused
// before the host is asked. DOS knows only files: a FIFO, a device or a socket is refused with 5
// as a folder is, without waiting on it, and a file the program creates, cuts or writes is never
// reached through a symbolic link, nor one of several names of a file (a hard link), which would
// change the file under its other names too: refused with 5, the link and what it names
// untouched. An existing file behind a link, or with other names, is opened for reading only, so
// a write to it is refused with 5.
void open_file(DosFile& file, const std::string& name, bool create)
{
    const char* op = create ? "create" : "open";
    if (!begin(file, false)) return;
    file.name = name;
    file.cut_short = false;
    struct stat st;
    const bool exists = lstat(name.c_str(), &st) == 0;
    const bool link = exists && S_ISLNK(st.st_mode);
    const bool target = link && !create && stat(name.c_str(), &st) == 0;
    const bool other_names = exists && S_ISREG(st.st_mode) && st.st_nlink > 1;
    const bool read_only = link || other_names;
    if (open_files >= dos_max_open_files) {
        dos_error = dos_too_many_open_files;
    } else if ((!exists || (link && !target)) && !create) {
        dos_error = link ? dos_file_not_found : dos_error_from_errno(errno);
    } else if (exists ? !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR) || (create && other_names)
                      : !folder_writable(name)) {
        dos_error = dos_access_denied;
    } else {
        const char* path = name.c_str();
        int fd = read_only ? open_host_file(path, O_RDONLY, link ? FileNaming::user : FileNaming::platform)
                           : open_host_file(path, O_RDWR | (create ? O_CREAT | O_TRUNC : 0), FileNaming::platform);
        // A running program may not be written on this host; the access was granted, so read it.
        if (fd < 0 && errno == ETXTBSY && !create) fd = open_host_file(path, O_RDONLY, FileNaming::platform);
        if (fd >= 0 && link && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
            ::close(fd);
            fd = -1;
            errno = EPERM;
        }
        if (fd < 0) {
            // The name became a link or something other than a file since it was looked at.
            dos_error = errno == ELOOP ? dos_access_denied : dos_error_from_errno(errno);
        } else {
            file.handle = fd;
            file.writable = !read_only;
            ++open_files;
        }
    }
    trace_file(op, name, 0, dos_error);
}

} // namespace

void dos_open_existing(DosFile& file, const std::string& name) { open_file(file, name, false); }

void dos_create(DosFile& file, const std::string& name) { open_file(file, name, true); }

void dos_seek(DosFile& file, std::uint32_t position)
{
    if (!begin(file, true)) return;
    if (::lseek(file.handle, static_cast<off_t>(position), SEEK_SET) < 0) dos_error = dos_error_from_errno(errno);
    trace_file("seek", file.name, position, dos_error);
}

std::uint32_t dos_file_size(DosFile& file)
{
    if (!begin(file, true)) return 0;
    struct stat st;
    std::uint32_t size = 0;
    if (fstat(file.handle, &st) != 0)
        dos_error = dos_error_from_errno(errno);
    else
        size = st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(st.st_size);
    trace_file("size", file.name, size, dos_error);
    return size;
}

std::uint16_t dos_block_read(DosFile& file, void* buffer, std::uint16_t count)
{
    if (!begin(file, true)) return 0;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(file.handle, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            dos_error = dos_error_from_errno(errno);
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    trace_file("read", file.name, static_cast<long long>(done), dos_error);
    return static_cast<std::uint16_t>(done);
}

namespace {

// The first write that the disk cut short, on standard error: the program itself is not told.
void say_cut_short(DosFile& file, int error)
{
    if (file.cut_short) return;
    file.cut_short = true;
    std::string name;
    for (const char c : file.name) name += c >= 0x20 && c < 0x7f ? c : '?';
    const off_t at = lseek(file.handle, 0, SEEK_CUR);
    std::fprintf(stderr, "%s is cut short at %lld bytes: %s\n", name.c_str(), static_cast<long long>(at < 0 ? 0 : at),
                 std::strerror(error));
}

} // namespace

std::uint16_t dos_block_write(DosFile& file, const void* buffer, std::uint16_t count)
{
    if (!begin(file, true)) return 0;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(file.handle, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A full disk is not an error to DOS: the write takes fewer bytes. The user hears of it.
        if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) {
            say_cut_short(file, errno);
            break;
        }
        if (n < 0) {
            dos_error = errno == EBADF ? dos_access_denied : dos_error_from_errno(errno);
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    trace_file("write", file.name, static_cast<long long>(done), dos_error);
    return static_cast<std::uint16_t>(done);
}

std::uint8_t dos_read_byte(DosFile& file)
{
    if (!begin(file, true)) return 0;
    std::uint8_t byte = 0;
    ssize_t n;
    do n = ::read(file.handle, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        dos_error = dos_error_from_errno(errno);
    else if (n == 0)
        dos_error = dos_disk_read_error;
    trace_file("read", file.name, n > 0 ? 1 : 0, dos_error);
    return byte;
}

void dos_close(DosFile& file)
{
    if (!begin(file, true)) return;
    if (::close(file.handle) != 0 && errno != EINTR) dos_error = dos_error_from_errno(errno);
    file.handle = -1;
    --open_files;
    trace_file("close", file.name, 0, dos_error);
}
