#include "platform/machine/dos/host_files.h"

#include "platform/machine/dos/dos.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Closes fd and fails with error e.
int fail(int fd, int e)
{
    ::close(fd);
    errno = e;
    return -1;
}

} // namespace

int open_host_file(const char* path, int flags, FileNaming naming, mode_t mode)
{
    const bool platform = naming == FileNaming::platform;
    if (platform) {
        // Refused before it is opened: opening a device can have effects of its own.
        struct stat st;
        if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            errno = S_ISLNK(st.st_mode) ? ELOOP : EPERM;
            return -1;
        }
    }
    // Without O_NONBLOCK a FIFO would hold the open until someone opens its other end.
    const int fd = ::open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (platform ? O_NOFOLLOW : 0), mode);
    if (fd < 0) {
        if (platform && errno == ENXIO) errno = EPERM;   // a FIFO without a reader, a socket
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(fd, errno);
    if (platform && !S_ISREG(st.st_mode)) return fail(fd, EPERM);   // swapped since the look
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return fail(fd, errno);
    if ((flags & O_TRUNC) && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) return fail(fd, errno);
    return fd;
}

std::FILE* open_host_output(const char* path, FileNaming naming)
{
    const int fd = open_host_file(path, O_WRONLY | O_CREAT | O_TRUNC, naming);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return file;
}

ssize_t write_output(int fd, const void* data, std::size_t size)
{
    for (;;) {
        pollfd out{fd, POLLOUT, 0};
        const int ready = poll(&out, 1, 100);
        if (ready > 0) {
            // A pipe that polls writable has a page free: that much goes in without a wait.
            const ssize_t n = ::write(fd, data, size < 4096 ? size : 4096);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
        if (ready < 0 && errno != EINTR) return ::write(fd, data, size);
        // Nothing goes in: after a break, no more waiting.
        if (console_break_requested()) {
            errno = EINTR;
            return -1;
        }
    }
}

bool write_output_all(int fd, const void* data, std::size_t size, std::size_t& done)
{
    done = 0;
    while (done < size) {
        const ssize_t n = write_output(fd, static_cast<const char*>(data) + done, size - done);
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool remove_if_ours(int fd, const char* path)
{
    struct stat ours{}, named{};
    return fstat(fd, &ours) == 0 && S_ISREG(ours.st_mode) && lstat(path, &named) == 0 &&
           ours.st_dev == named.st_dev && ours.st_ino == named.st_ino && unlink(path) == 0;
}
