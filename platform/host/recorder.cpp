/*
 * Records picture and sound through a child ffmpeg, and sound alone into a wav file. Frames go
 * into one ring and sound, placed by emulated time, into another; a writer thread for each empties
 * it into a pipe while a third thread reads ffmpeg's errors. One mutex and one condition variable
 * guard the counters that say which slots belong to whom. Sound is released only as far as the
 * picture has come, so both streams end together. Stopping lets the writers finish, then waits for
 * ffmpeg, then reports the result.
 */
#include "platform/host/recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <mutex>
#include <thread>

#include "platform/audio.h"
#include "platform/dos.h"
#include "platform/host/capture.h"
#include "platform/host/child_program.h"
#include "platform/host/host_files.h"
#include "platform/host/scaler.h"
#include "platform/host/settings.h"
#include "platform/host/wav_file.h"

namespace {

using HostClock = std::chrono::steady_clock;

// Frames the writer may lag behind before frame() makes its caller wait: 32 at 70.086 a second is
// about 0.46 s.
constexpr int ring_frames = 32;
// Sound this many frames behind the picture has not come (no sound device, say): the level is held.
constexpr std::uint64_t sound_slack_frames = 16;
constexpr std::uint64_t audio_capacity = 1u << 18;   // 29 s of sound
// The sound's rate kept as an exact fraction, 1193182 / 132 or about 9039.26 samples a second, so
// sample times do not drift from rounding.
constexpr std::int64_t timer_hz = 1'193'182, timer_divisor = 132;

// File sample index of the emulated moment (ticks * timer_hz + extra) / timer_hz, with the video's
// first frame scanned out from origin ticks: the video runs at exactly 70.086 frames a second.
std::int64_t file_sample(__int128 scaled_ticks, Ticks origin)
{
    // The products are too large for 64 bits on a long run, so the whole sum is done in 128 bits
    // and divided once at the end.
    const __int128 since = scaled_ticks - static_cast<__int128>(origin) * timer_hz;
    const __int128 den = static_cast<__int128>(timer_hz) * record_fps_num * ticks_per_frame;
    const __int128 num = since * record_sample_rate * record_fps_den;
    // Rounds down for negative values too, where plain division would round toward zero: -1 over
    // 10 gives -((1 + 9) / 10) = -1, not 0. A moment just before the origin thus stays negative
    // and audio() drops it.
    return static_cast<std::int64_t>(num >= 0 ? num / den : -((-num + den - 1) / den));
}

// Samples of the sound that belong to the first frames video frames.
std::uint64_t samples_for_frames(std::uint64_t frames)
{
    // Takes the total frame count, not one frame's share, so the fraction lost in rounding is
    // always less than one sample and never adds up.
    return frames * record_sample_rate * record_fps_den / record_fps_num;
}

// The recording's picture: both modes scaled sharp to one 4:3 size.
struct FrameRenderer {
    // These buffers carry over from frame to frame. Rows that did not change are left as they were
    // in out and packed, so one renderer has to see the frames of a recording in order.
    std::vector<std::uint32_t> pixels, out;
    std::vector<std::uint8_t> packed;
    Scaler scaler;
    RowSpans changed;
    const std::uint32_t* render(const DisplayFrame& frame)
    {
        int w, h;
        render_frame(frame, pixels, w, h);
        scaler.configure(w, h, record_width, record_height, ScaleMode::sharp);
        out.resize(static_cast<std::size_t>(record_width) * record_height);
        changed = scaler.scale_changes(pixels.data(), out.data(), record_width);
        return out.data();
    }
    // As ffmpeg takes it: three bytes a pixel (B, G, R), a quarter less through the pipe than
    // four; only the rows that changed are packed again.
    const std::uint8_t* render_packed(const DisplayFrame& frame)
    {
        render(frame);
        packed.resize(out.size() * 3);
        // Each span runs from first up to but not including last.
        for (int s = 0; s < changed.count; ++s)
            for (int y = changed.spans[s].first; y < changed.spans[s].last; ++y) {
                const std::uint32_t* from = out.data() + static_cast<std::size_t>(y) * record_width;
                std::uint8_t* to = packed.data() + static_cast<std::size_t>(y) * record_width * 3;
                for (int x = 0; x < record_width; ++x, to += 3) {
                    // The lowest byte goes first: a pixel of 0x112233 is stored as 33, 22, 11.
                    to[0] = static_cast<std::uint8_t>(from[x]);
                    to[1] = static_cast<std::uint8_t>(from[x] >> 8);
                    to[2] = static_cast<std::uint8_t>(from[x] >> 16);
                }
            }
        return packed.data();
    }
};

// Writes everything or returns false; a pipe may take only part of a large block, so it goes on
// from where the last write ended. Getting false when the reader has gone relies on SIGPIPE being
// ignored or blocked in this process, as its default action ends the process.
bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A pipe whose ends sit above the standard descriptors, closed on exec.
bool make_pipe(int& read_end, int& write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Takes the lowest free descriptor from 10 up, so no end can collide with 2, 3 or 4, the
    // numbers ffmpeg is given.
    read_end = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    write_end = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[0]);
    ::close(fds[1]);
    if (read_end < 0 || write_end < 0) {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
        return false;
    }
    // A wish for 1 MiB, so that fewer writes have to wait; if the system refuses, the pipe works
    // at its normal size.
    fcntl(write_end, F_SETPIPE_SZ, 1 << 20);
    return true;
}

// One recording at a time, and the object can be used again after stop(). frame() has to be called
// from one thread, since it fills its slot without the lock; audio() works wholly under the lock.
class VideoRecorder {
public:
    bool start(const std::string& path, bool progress);
    void frame(const DisplayFrame& frame);
    void audio(const std::uint8_t* samples, std::size_t count, Ticks at);
    void stop();
    bool active() const { return active_.load(); }

private:
    // Both writers hold the lock only to read and move counters, never while they write to a pipe,
    // so a slow ffmpeg does not block audio() or frame() on the mutex.
    void video_writer();
    void audio_writer();
    void error_reader(int fd);
    void fail_locked(const std::string& reason);
    void fill_to(std::uint64_t index);   // hold the last level up to index (lock held)
    void report_progress(bool last);

    // Set last in start() and cleared only after the threads have been joined in stop(), so it
    // also covers the time in which a recording is finishing.
    std::atomic<bool> active_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false, failed_ = false;
    // Reaches 2 when both writers have closed their pipes; stop() waits for that before joining
    // them.
    int writers_done_ = 0;
    pid_t child_ = -1;
    int video_fd_ = -1, audio_fd_ = -1;
    std::thread video_thread_, audio_thread_, error_thread_;
    // Why the recording failed: ours, else ffmpeg's first line on its error output.
    std::string reason_, ffmpeg_said_;
    std::unique_ptr<DisplayFrame[]> ring_;
    // Totals since the start, not slot numbers. Their difference is the number of frames waiting,
    // and the remainder by ring_frames gives the slot.
    std::uint64_t frames_in_ = 0, frames_out_ = 0;
    bool have_origin_ = false;
    Ticks origin_ = 0;
    std::vector<std::uint8_t> audio_;
    // Also running totals, with sent <= released <= end: below sent ffmpeg has the sound, up to
    // released the writer may send it, and up to end it is only stored. audio_lost_ counts samples
    // that did not fit.
    std::uint64_t audio_sent_ = 0, audio_released_ = 0, audio_end_ = 0, audio_lost_ = 0;
    std::uint8_t level_ = 128;
    std::string path_;
    bool progress_ = false;
    HostClock::time_point started_, last_report_;
    double first_frame_ms_ = 0, last_frame_ms_ = 0;
};

bool VideoRecorder::start(const std::string& path, bool progress)
{
    // A second start keeps the running recording and its path, and still reports success.
    if (active_) return true;
    if (!ffmpeg_available()) {
        std::fprintf(stderr, "Recording: ffmpeg is not installed (Debian package ffmpeg); the run goes on without "
                             "recording %s\n", printable(path).c_str());
        return false;
    }
    int video_read, audio_read, error_read, error_write;
    if (!make_pipe(video_read, video_fd_)) return false;
    if (!make_pipe(audio_read, audio_fd_)) {
        ::close(video_read);
        ::close(video_fd_);
        return false;
    }
    // ffmpeg's own complaints come to us: one line of ours says what became of the recording.
    if (!make_pipe(error_read, error_write)) {
        ::close(video_read);
        ::close(video_fd_);
        ::close(audio_read);
        ::close(audio_fd_);
        return false;
    }
    // Matroska counts time in milliseconds; QuickTime keeps the exact 70086/1000 (its sound as PCM).
    const bool quicktime = path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".mov") == 0;
    const std::string size = std::to_string(record_width) + "x" + std::to_string(record_height);
    const std::string rate = std::to_string(record_fps_num) + "/" + std::to_string(record_fps_den);
    const std::string sample_rate = std::to_string(record_sample_rate);
    // -xerror: ffmpeg ends at its first error (a full disk) instead of waiting on with the file broken.
    const char* args[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-xerror",
                          "-f", "rawvideo", "-pixel_format", "bgr24", "-video_size", size.c_str(),
                          "-framerate", rate.c_str(), "-thread_queue_size", "8", "-probesize", "32",
                          "-analyzeduration", "0", "-i", "pipe:3", "-f", "u8", "-ar", sample_rate.c_str(), "-ac", "1",
                          "-thread_queue_size", "4096", "-probesize", "32", "-analyzeduration", "0", "-i", "pipe:4", "-map", "0:v:0", "-map", "1:a:0",
                          "-c:v", "libx264rgb", "-qp", "0", "-preset", "ultrafast", "-threads", "8",
                          "-c:a", quicktime ? "pcm_u8" : "flac", "-f", quicktime ? "mov" : "matroska",
                          path.c_str(), nullptr};
    // Its own process group, so a Ctrl-C at the terminal reaches only us and we finish the file.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // The numbers match pipe:3 and pipe:4 in the arguments. Our copies of the child's ends are
    // closed right after: with error_write still open here, error_reader would never see the end,
    // and with the read ends open a write would not fail when ffmpeg dies.
    const int spawned = spawn_isolated("ffmpeg", true, const_cast<char* const*>(args),
                                       {{video_read, 3}, {audio_read, 4}, {error_write, 2}}, defaults, child_);
    ::close(video_read);
    ::close(audio_read);
    ::close(error_write);
    if (spawned != 0) {
        ::close(error_read);
        std::fprintf(stderr, "Recording: cannot start ffmpeg (%s); the run goes on without recording\n",
                     std::strerror(spawned));
        ::close(video_fd_);
        ::close(audio_fd_);
        video_fd_ = audio_fd_ = -1;
        child_ = -1;
        return false;
    }
    if (!ring_) ring_ = std::make_unique<DisplayFrame[]>(ring_frames);
    // 128 is the middle of unsigned 8-bit sound, that is silence, and level_ starts there too.
    audio_.assign(audio_capacity, 128);
    // Everything is reset before the threads are created, so none of it needs the lock yet.
    stopping_ = failed_ = false;
    reason_.clear();
    ffmpeg_said_.clear();
    writers_done_ = 0;
    frames_in_ = frames_out_ = 0;
    have_origin_ = false;
    audio_sent_ = audio_released_ = audio_end_ = audio_lost_ = 0;
    level_ = 128;
    path_ = path;
    progress_ = progress;
    started_ = last_report_ = HostClock::now();
    video_thread_ = std::thread([this] { video_writer(); });
    audio_thread_ = std::thread([this] { audio_writer(); });
    error_thread_ = std::thread([this, error_read] { error_reader(error_read); });
    active_ = true;
    std::fprintf(stderr, "Recording video: %s\n", printable(path).c_str());
    return true;
}

// Does nothing when the sound already reaches index. Otherwise the gap gets the last level rather
// than silence, which would click.
void VideoRecorder::fill_to(std::uint64_t index)
{
    while (audio_end_ < index) audio_[audio_end_++ % audio_capacity] = level_;
}

void VideoRecorder::frame(const DisplayFrame& frame)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (!active_ || stopping_) return;
    // ffmpeg that takes no frame for this long has stopped working (a full disk can leave it stuck).
    const auto patience = std::chrono::seconds(10);
    // The clock for patience starts again whenever the writer has finished a frame, so a slow
    // ffmpeg is waited for and only one that stands still is given up.
    auto waiting_since = HostClock::now();
    std::uint64_t taken = frames_out_;
    while (!failed_ && !changed_.wait_for(guard, std::chrono::milliseconds(100),
                                          [this] { return frames_in_ - frames_out_ < ring_frames || failed_; })) {
        // The frame is dropped so that a user's break is not held up by a full ring.
        if (console_break_requested()) return;
        if (frames_out_ != taken) {
            taken = frames_out_;
            waiting_since = HostClock::now();
        } else if (HostClock::now() - waiting_since > patience) {
            fail_locked("ffmpeg took no frame for 10 s");
        }
    }
    if (failed_) {
        // Said once, as it happens; the run goes on without the recording.
        guard.unlock();
        // stop() takes the lock itself and joins threads that need it, so the guard must be
        // released first.
        stop();
        return;
    }
    if (!have_origin_) {
        have_origin_ = true;
        // The first frame need not be number 0. With number 100 the origin is 100 *
        // ticks_per_frame, and sound from that moment becomes sample 0 of the file.
        origin_ = static_cast<Ticks>(frame.number) * ticks_per_frame;
        first_frame_ms_ = ticks_to_ms(frame.time);
    }
    last_frame_ms_ = ticks_to_ms(frame.time);
    DisplayFrame& slot = ring_[frames_in_ % ring_frames];
    guard.unlock();
    slot = frame;   // the writer does not touch a slot until it is counted in
    guard.lock();
    ++frames_in_;
    const std::uint64_t due = samples_for_frames(frames_in_);
    // With 40 frames in, sound for the first 24 is filled in if it has not come. Later samples for
    // that stretch are skipped by audio().
    if (frames_in_ > sound_slack_frames) fill_to(samples_for_frames(frames_in_ - sound_slack_frames));
    // Sound ahead of the picture stays in the ring until its frame has been counted.
    audio_released_ = std::min(audio_end_, due);
    changed_.notify_all();
    guard.unlock();
    if (progress_) report_progress(false);
}

void VideoRecorder::audio(const std::uint8_t* samples, std::size_t count, Ticks at)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Sound before the first frame has no place in the file and is dropped.
    if (!active_ || stopping_ || !have_origin_) return;
    const __int128 first = static_cast<__int128>(at) * timer_hz;
    // Each sample lasts timer_divisor / timer_hz seconds. With the time scaled by timer_hz, that
    // step is a whole number and nothing is rounded.
    constexpr __int128 step = static_cast<__int128>(timer_divisor) * ticks_per_second;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t j = file_sample(first + step * static_cast<__int128>(i), origin_);
        // Before the origin, or a place already filled: what came first stays.
        if (j < 0 || static_cast<std::uint64_t>(j) < audio_end_) continue;
        // Storing this would overwrite a slot whose sound has not been sent.
        if (static_cast<std::uint64_t>(j) >= audio_sent_ + audio_capacity) {
            ++audio_lost_;
            continue;
        }
        // If the sound ends at 100 and this sample belongs at 103, places 100 to 102 take the old
        // level and 103 the new one.
        fill_to(static_cast<std::uint64_t>(j));
        level_ = samples[i];
        audio_[audio_end_++ % audio_capacity] = level_;
    }
}

// The caller holds the lock. The first reason given stays; an empty one leaves ffmpeg's own line
// to explain the failure. Killing ffmpeg closes its pipe ends, which frees a writer stuck in a
// write.
void VideoRecorder::fail_locked(const std::string& reason)
{
    if (!failed_ && reason_.empty() && !reason.empty()) reason_ = reason;
    failed_ = true;
    if (child_ > 0) kill(child_, SIGKILL);
    changed_.notify_all();
}

void VideoRecorder::error_reader(int fd)
{
    std::string text;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Reading goes on after enough text is kept, so ffmpeg cannot block on a full error pipe.
        if (text.size() < 4096) text.append(chunk, static_cast<std::size_t>(n));
        const auto end = text.find('\n');
        std::lock_guard<std::mutex> guard(lock_);
        if (ffmpeg_said_.empty() && end != std::string::npos) {
            ffmpeg_said_ = text.substr(0, end);
            // It speaks only of errors, and ends at the first (or hangs, on a full disk): the file is
            // lost either way, so it is ended now. At the end it finishes by itself.
            if (!stopping_) fail_locked("");
        }
    }
    ::close(fd);
    std::lock_guard<std::mutex> guard(lock_);
    // A last line without a line break is still used once the pipe has ended.
    if (ffmpeg_said_.empty() && !text.empty()) ffmpeg_said_ = text.substr(0, text.find('\n'));
}

void VideoRecorder::video_writer()
{
    FrameRenderer renderer;
    std::vector<std::uint32_t> none;
    for (;;) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return frames_out_ < frames_in_ || stopping_ || failed_; });
        // A stop alone does not end the loop: frames still in the ring are written first. Only a
        // failure drops them.
        if (failed_ || frames_out_ == frames_in_) break;
        const DisplayFrame& slot = ring_[frames_out_ % ring_frames];
        guard.unlock();
        const std::uint8_t* picture = renderer.render_packed(slot);
        const bool ok = write_all(video_fd_, picture, static_cast<std::size_t>(record_width) * record_height * 3);
        guard.lock();
        if (!ok) failed_ = true;
        // Counted out only after the write, because until then the slot is read without the lock
        // and frame() must not fill it again.
        ++frames_out_;
        changed_.notify_all();
    }
    ::close(video_fd_);
    video_fd_ = -1;
    // The loop's guard ended with the break, so the lock can be taken again. The pipe is closed by
    // then, which tells ffmpeg that this stream is complete.
    std::lock_guard<std::mutex> guard(lock_);
    ++writers_done_;
    changed_.notify_all();
}

void VideoRecorder::audio_writer()
{
    for (;;) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return audio_sent_ < audio_released_ || stopping_ || failed_; });
        if (failed_ || audio_sent_ == audio_released_) {
            if (failed_ || stopping_) break;
            continue;
        }
        const std::uint64_t from = audio_sent_ % audio_capacity;
        // One write cannot run past the end of the ring. With 262100 sent and 262200 released, it
        // sends 44 bytes up to slot 262144, and the next round sends 56 from slot 0.
        const std::uint64_t n = std::min(audio_released_ - audio_sent_, audio_capacity - from);
        guard.unlock();
        const bool ok = write_all(audio_fd_, audio_.data() + from, n);
        guard.lock();
        if (!ok) failed_ = true;
        audio_sent_ += n;
        changed_.notify_all();
    }
    ::close(audio_fd_);
    audio_fd_ = -1;
    std::lock_guard<std::mutex> guard(lock_);
    ++writers_done_;
    changed_.notify_all();
}

void VideoRecorder::report_progress(bool last)
{
    const auto now = HostClock::now();
    const bool terminal = isatty(2);
    // A terminal has one line rewritten every second; a log gets a new line every 10 s.
    if (!last && now - last_report_ < std::chrono::seconds(terminal ? 1 : 10)) return;
    last_report_ = now;
    std::uint64_t frames;
    {
        std::lock_guard<std::mutex> guard(lock_);
        frames = frames_in_;
    }
    const double seconds = static_cast<double>(frames) * record_fps_den / record_fps_num;
    const double host_seconds = std::chrono::duration<double>(now - started_).count();
    // The factor is recorded time over host time: 70086 frames are 1000 s, so 100 s of work shows
    // 10.0x.
    std::fprintf(stderr, "%sRecording: %llu frames, %.1f s of the intro, %.1fx real time%s",
                 terminal ? "\r" : "", static_cast<unsigned long long>(frames), seconds,
                 host_seconds > 0 ? seconds / host_seconds : 0.0, terminal && !last ? "" : "\n");
}

// The order matters: release the last sound, let the writers empty the rings and close their
// pipes, wait for ffmpeg, then join the error reader.
void VideoRecorder::stop()
{
    if (!active_) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The sound ends with the picture.
        const std::uint64_t end = samples_for_frames(frames_in_);
        fill_to(end);
        // Sound stored beyond the last frame is cut off here.
        audio_end_ = std::max(end, audio_sent_);
        audio_released_ = end;
        stopping_ = true;
        changed_.notify_all();
    }
    {
        // ffmpeg finishes what it has in a moment; one that takes nothing for long is ended.
        std::unique_lock<std::mutex> guard(lock_);
        // Either stream moving counts as progress, so 10 s must pass with neither before ffmpeg is
        // killed.
        std::uint64_t seen = frames_out_ + audio_sent_;
        for (;;) {
            if (changed_.wait_for(guard, std::chrono::seconds(10), [this] { return writers_done_ == 2; })) break;
            if (frames_out_ + audio_sent_ != seen) {
                seen = frames_out_ + audio_sent_;
                continue;
            }
            fail_locked("ffmpeg takes no more");
            break;
        }
    }
    video_thread_.join();
    audio_thread_.join();
    int status = 0;
    // A failed ffmpeg has a moment to end by itself; then it is ended.
    for (int waited_ms = 0;; waited_ms += 10) {
        // After a clean end this blocks until ffmpeg has written its file, however long that
        // takes. After a failure it polls every 10 ms and kills at 2 s.
        const pid_t done = waitpid(child_, &status, failed_ ? WNOHANG : 0);
        if (done == child_ || (done < 0 && errno != EINTR)) break;
        if (done == 0 && waited_ms >= 2000) {
            kill(child_, SIGKILL);
            waitpid(child_, &status, 0);
            break;
        }
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The system may give a reaped process's number to another, and fail_locked signals any
    // positive one.
    child_ = -1;
    // The error pipe ends when ffmpeg does, so the join comes after the wait; only then is
    // ffmpeg_said_ complete for the report below.
    error_thread_.join();
    active_ = false;
    if (progress_) report_progress(true);
    const bool ok = !failed_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok)
        std::fprintf(stderr, "Recorded %s: %llu frames, %.1f s\n", printable(path_).c_str(),
                     static_cast<unsigned long long>(frames_in_),
                     static_cast<double>(frames_in_) * record_fps_den / record_fps_num);
    else {
        // Our own reason comes first, then ffmpeg's line, then its exit code or signal.
        std::string reason = !reason_.empty() ? reason_ : "ffmpeg: " + ffmpeg_said_;
        if (reason_.empty() && ffmpeg_said_.empty())
            reason = WIFEXITED(status) ? "ffmpeg ended with exit code " + std::to_string(WEXITSTATUS(status))
                                       : "ffmpeg ended with signal " + std::to_string(WTERMSIG(status));
        std::fprintf(stderr, "Recording %s failed (%s); the run goes on without it\n", printable(path_).c_str(),
                     printable(reason).c_str());
    }
    if (audio_lost_)
        std::fprintf(stderr, "Recording %s: %llu sound samples came too early and were left out\n", printable(path_).c_str(),
                     static_cast<unsigned long long>(audio_lost_));
}

// Writes sound as it comes, with no thread or timing of its own. The lock keeps a block from being
// written while the file is opened or closed; active_ is atomic so it can be asked without the
// lock.
class WavRecorder {
public:
    bool start(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (file_.is_open()) return true;
        if (!file_.open(path, FileNaming::platform, record_sample_rate, "Recording sound")) {
            std::fprintf(stderr, "Recording sound: cannot write %s (%s)\n", printable(path).c_str(), std::strerror(errno));
            return false;
        }
        path_ = path;
        active_ = true;
        std::fprintf(stderr, "Recording sound: %s\n", printable(path).c_str());
        return true;
    }
    void audio(const std::uint8_t* samples, std::size_t count)
    {
        std::lock_guard<std::mutex> guard(lock_);
        file_.write(samples, count);
    }
    void stop()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!file_.is_open()) return;
        // A file that ended early has said so already.
        if (file_.close())
            std::fprintf(stderr, "Recorded sound %s: %.1f s\n", printable(path_).c_str(),
                         static_cast<double>(file_.samples()) / record_sample_rate);
        active_ = false;
    }
    bool active() const { return active_.load(); }

private:
    std::mutex lock_;
    std::atomic<bool> active_{false};
    WavFile file_;
    std::string path_;
};

// The functions below work on these two, and each start or stop then sets the sound tap from both,
// so ending one recording does not cut off the other.
VideoRecorder video;
WavRecorder wav;

// The sound output feeds the recorder only while something records.
void update_sound_tap() { audio_set_output_tap(video.active() || wav.active() ? recorder_audio : nullptr); }

} // namespace

void recorder_audio(const std::uint8_t* samples, std::size_t count, Ticks at)
{
    // Asked again here because a video that failed ends itself inside frame(), which leaves the
    // tap set.
    if (video.active()) video.audio(samples, count, at);
    if (wav.active()) wav.audio(samples, count);
}

void render_recorded_frame(const DisplayFrame& frame, std::vector<std::uint32_t>& pixels)
{
    // A renderer of its own, as the recording's belongs to the writer thread and remembers the
    // previous frame.
    FrameRenderer renderer;
    const std::uint32_t* picture = renderer.render(frame);
    pixels.assign(picture, picture + static_cast<std::size_t>(record_width) * record_height);
}

bool video_recording_start(const std::string& path, bool progress)
{
    const bool ok = video.start(path, progress);
    update_sound_tap();
    return ok;
}
bool video_recording() { return video.active(); }
void video_recording_frame(const DisplayFrame& frame)
{
    if (video.active()) video.frame(frame);
}
void video_recording_stop()
{
    // Does nothing when no video is being recorded, so callers need not ask first.
    video.stop();
    update_sound_tap();
}

bool wav_recording_start(const std::string& path)
{
    const bool ok = wav.start(path);
    update_sound_tap();
    return ok;
}
bool wav_recording() { return wav.active(); }
void wav_recording_stop()
{
    wav.stop();
    update_sound_tap();
}

// Searches PATH as a shell does, where an empty entry means the current folder: ":/usr/bin" tries
// ./ffmpeg and then /usr/bin/ffmpeg.
bool ffmpeg_available()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    // Equal is allowed so that an empty entry at the very end is tried too.
    while (at <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = (end > at ? dirs.substr(at, end - at) : std::string(1, '.')) + "/ffmpeg";
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}
