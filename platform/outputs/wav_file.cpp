#include "platform/outputs/wav_file.h"
#include "platform/machine/sound/sound_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/machine/dos/dos.h"
#include "platform/machine/dos/host_files.h"
#include "platform/settings/settings.h"

namespace {

constexpr std::size_t header_size = 44;
constexpr std::size_t buffer_size = 1 << 16;

void put_le(std::uint8_t* p, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

bool WavFile::open(const std::string& path, FileNaming naming, int sample_rate, const std::string& label,
                   std::uint64_t limit)
{
    close();
    fd_ = open_host_file(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, naming);
    if (fd_ < 0) return false;
    struct stat st{};
    streaming_ = fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode);
    path_ = path;
    label_ = label;
    rate_ = sample_rate;
    limit_ = limit < max_data ? limit & ~std::uint64_t{1} : max_data;
    data_ = on_disk_ = 0;
    ended_ = false;
    buffer_.clear();
    buffer_.reserve(buffer_size);
    // The header goes out with the first data, saying no sound yet; close() writes the sizes.
    buffer_.resize(header_size);
    header(buffer_.data());
    return true;
}

void WavFile::write(const std::uint8_t* samples, std::size_t count)
{
    if (fd_ < 0 || ended_) return;
    const std::uint64_t room = limit_ - data_;
    const std::size_t take = count < room ? count : static_cast<std::size_t>(room);
    for (std::size_t done = 0; done < take;) {
        const std::size_t n = std::min(take - done, buffer_size - buffer_.size());
        buffer_.insert(buffer_.end(), samples + done, samples + done + n);
        data_ += n;
        done += n;
        if (buffer_.size() >= buffer_size && !flush()) return;
    }
    if (take < count) {
        if (!flush()) return;
        ended_ = true;
        std::fprintf(stderr, "%s: %s: a WAV file holds at most 4 GiB; the sound file stops here (%.1f s kept)\n",
                     label_.c_str(), printable(path_).c_str(), static_cast<double>(data_) / rate_);
        if (!write_header())
            std::fprintf(stderr, "%s: %s: %s; its header could not be written\n", label_.c_str(),
                         printable(path_).c_str(), std::strerror(errno));
    }
}

bool WavFile::flush()
{
    std::size_t done = 0;
    const bool ok = write_output_all(fd_, buffer_.data(), buffer_.size(), done);
    on_disk_ += done;
    buffer_.clear();
    if (!ok) stop(errno);
    return ok;
}

// Writing failed: the file keeps what reached it, cut to a whole number of sample pairs after a
// whole header, and its header says so.
void WavFile::stop(int error)
{
    ended_ = true;
    std::string left;
    if (on_disk_ >= header_size) {
        data_ = (on_disk_ - header_size) & ~std::uint64_t{1};
        if (ftruncate(fd_, static_cast<off_t>(header_size + data_)) != 0) {
            // not a regular file: its length is what it is
        }
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, " (%.1f s kept)", static_cast<double>(data_) / rate_);
        left = streaming_ ? "" : write_header() ? seconds : " (its header could not be written)";
    } else {
        data_ = 0;
        // Not even the header is whole: no file is better than a broken one (only the one we made).
        if (remove_if_ours(fd_, path_.c_str())) left = " (no file is left)";
    }
    std::fprintf(stderr, "%s: %s: %s; the sound file stops here%s\n", label_.c_str(), printable(path_).c_str(),
                 std::strerror(error), left.c_str());
}

void WavFile::header(std::uint8_t* h) const
{
    // A pipe or a device cannot be gone back to: its sizes say "as long as it goes on", as
    // streamed WAVs do.
    const auto data = streaming_ ? 0xffffffffu : static_cast<std::uint32_t>(data_);
    std::memcpy(h, "RIFF", 4);
    put_le(h + 4, streaming_ ? data : 36 + data + (data & 1), 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);   // PCM
    put_le(h + 22, 1, 2);   // mono
    put_le(h + 24, static_cast<std::uint32_t>(rate_), 4);
    put_le(h + 28, static_cast<std::uint32_t>(rate_), 4);   // bytes a second
    put_le(h + 32, 1, 2);   // block
    put_le(h + 34, 8, 2);   // bits
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, data, 4);
}

bool WavFile::write_header()
{
    std::uint8_t h[header_size];
    header(h);
    for (std::size_t done = 0; done < header_size;) {
        const ssize_t n = ::pwrite(fd_, h + done, header_size - done, static_cast<off_t>(done));
        // Interrupted after a console break: a pipe no one reads is not waited on again.
        if (n < 0 && errno == EINTR && !console_break_requested()) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool WavFile::close()
{
    if (fd_ < 0) return true;
    bool ok = !ended_;
    if (!ended_ && flush() && (data_ & 1)) {
        // RIFF chunks are padded to an even length.
        const std::uint8_t pad = 0;
        std::size_t done = 0;
        if (!write_output_all(fd_, &pad, 1, done)) stop(errno);
    }
    ok = ok && !ended_;
    if (on_disk_ >= header_size && !ended_ && !streaming_ && !write_header()) {
        std::fprintf(stderr, "%s: %s: %s; its header could not be written\n", label_.c_str(), printable(path_).c_str(),
                     std::strerror(errno));
        ok = false;
    }
    if (::close(fd_) != 0 && errno != EINTR && ok) {
        std::fprintf(stderr, "%s: %s: %s; the sound file may be cut short\n", label_.c_str(), printable(path_).c_str(),
                     std::strerror(errno));
        ok = false;
    }
    fd_ = -1;
    return ok;
}

namespace {

WavFile wav_output;
std::string wav_output_path;
bool wav_output_failed = false;

// The sound output's samples into the file (with the output's lock held).
void wav_output_tap(const std::uint8_t* samples, std::size_t count, Ticks)
{
    if (!wav_output.is_open()) {
        if (wav_output_failed) return;
        if (!wav_output.open(wav_output_path, FileNaming::user, output_sample_rate, "ZENOLITH_WAV")) {
            wav_output_failed = true;
            std::fprintf(stderr, "ZENOLITH_WAV: cannot write %s (%s)\n", printable(wav_output_path).c_str(),
                         std::strerror(errno));
            return;
        }
    }
    wav_output.write(samples, count);
}

} // namespace

void wav_output_start(const std::string& path)
{
    wav_output_path = path;
    wav_output_failed = false;
    if (!path.empty()) sound_output_add_tap(wav_output_tap);
}

void wav_output_stop()
{
    sound_output_remove_tap(wav_output_tap);
    std::lock_guard<std::mutex> guard(sound_output_lock());
    wav_output.close();
}
