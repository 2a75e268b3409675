// Opening the host's files for writing, so that no file is reached that was not meant.
#pragma once

#include <sys/types.h>

#include <cstdio>

// Who chose the file's name.
enum class FileNaming {
    // The platform: a DOS file, or a name it makes inside a folder (captured frames, screenshots).
    // Never reached through a symbolic link as its last part, and never anything but a regular
    // file (a FIFO, a device or a socket is refused, without waiting on it).
    platform,
    // The user, by a path given in full (ZENOLITH_TRACE, ZENOLITH_WAV): taken as named, links and
    // FIFOs too (/dev/stdout, a pipe to another program), but never waited on at the open.
    user,
};

// Opens path as open(2) would with these flags (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT,
// O_EXCL, O_TRUNC), close-on-exec, not as the controlling terminal. A regular file is cut
// (O_TRUNC) only once it is known to be one. Returns the descriptor, or -1 with errno set: for
// FileNaming::platform ELOOP when the name is a symbolic link and EPERM when it is not a regular
// file; ENXIO for a FIFO that no one reads.
int open_host_file(const char* path, int flags, FileNaming naming, mode_t mode = 0644);

// The same as a stdio stream for writing ("wb"), created or cut to length 0; null on failure.
std::FILE* open_host_output(const char* path, FileNaming naming);

// One write(2) of the host's outputs that a console break ends: it waits (in steps of 100 ms) for
// a pipe that takes nothing, and writes at most what a pipe with room takes without waiting, so
// a reader that stopped never holds the run past a break (then -1 with errno EINTR).
ssize_t write_output(int fd, const void* data, std::size_t size);

// write_output until all of size is written. false with errno set when a write fails (ENOSPC
// when the file takes nothing more); done is how much was written either way.
bool write_output_all(int fd, const void* data, std::size_t size, std::size_t& done);

// Removes path if it is still the regular file open on fd (not another file of that name made
// since); true when it was removed.
bool remove_if_ours(int fd, const char* path);
