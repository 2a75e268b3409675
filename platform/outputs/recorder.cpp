#include "platform/outputs/recorder.h"
#include "platform/machine/sound/sound_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#include "platform/machine/dos/dos.h"
#include "platform/outputs/capture.h"
#include "platform/processes/child_program.h"
#include "platform/machine/dos/host_files.h"
#include "platform/render/frame_render.h"
#include "platform/render/scaler.h"
#include "platform/settings/settings.h"
#include "platform/outputs/wav_file.h"

namespace {

using HostClock = std::chrono::steady_clock;

constexpr int ring_frames = 32;
// Sound this many frames behind the picture has not come (no sound device, say): the level is held.
constexpr std::uint64_t sound_slack_frames = 16;
constexpr std::uint64_t audio_capacity = 1u << 18;   // 29 s of sound

// File sample index of the emulated moment (ticks * pit_hz + extra) / pit_hz, with the video's
// first frame scanned out from origin ticks: the video runs at exactly 70.086 frames a second.
std::int64_t file_sample(__int128 scaled_ticks, Ticks origin)
{
    const __int128 since = scaled_ticks - static_cast<__int128>(origin) * pit_hz;
    const __int128 den = static_cast<__int128>(pit_hz) * record_fps_num * ticks_per_frame;
    const __int128 num = since * output_sample_rate * record_fps_den;
    return static_cast<std::int64_t>(num >= 0 ? num / den : -((-num + den - 1) / den));
}

// Samples of the sound that belong to the first frames video frames.
std::uint64_t samples_for_frames(std::uint64_t frames)
{
    return frames * output_sample_rate * record_fps_den / record_fps_num;
}

// The lossless recording's picture, as ffmpeg takes it: the VGA's own 720x400 raster, three bytes
// a pixel (B, G, R). Text mode is its 720x400 dots; mode 0x13 has each row twice and each pixel 2
// or 3 dots wide (9 dots for 4 pixels: 2, 2, 3, 2), no colour blended, so every pixel stays exact.
constexpr std::size_t record_row_bytes = static_cast<std::size_t>(record_width) * 3;

// A row of the picture out of the cache, straight to memory: ffmpeg reads it on another core, and
// lines it holds would have to come back first. to is 16-byte aligned (pictures come from new,
// rows are multiples of 16 bytes); fence_rows() once the picture is whole.
inline void stream_row(std::uint8_t* to, const std::uint8_t* from)
{
#if defined(__SSE2__)
    static_assert(record_row_bytes % 16 == 0 && __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);
    for (std::size_t i = 0; i < record_row_bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
#else
    std::memcpy(to, from, record_row_bytes);
#endif
}
inline void fence_rows()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

struct RecordedPicture {
    static constexpr std::size_t pixels = static_cast<std::size_t>(record_width) * record_height;
    static constexpr std::size_t size = pixels * 3;
    void render(const DisplayFrame& frame, std::uint8_t* out)
    {
        std::uint32_t colours[256];
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t rgb = register_rgb(frame.dac, i);
            const std::uint8_t bgr[4] = {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                                         static_cast<std::uint8_t>(rgb >> 16), 0};
            std::memcpy(&colours[i], bgr, 4);
        }
        // Each row is made in a small buffer that stays in the cache (each pixel stored as four
        // bytes, the next one writing over the fourth), then streamed out whole.
        constexpr std::size_t row_bytes = record_row_bytes;
        alignas(16) std::uint8_t row[row_bytes + 1];
        if (frame.mode == 0x13) {
            for (int y = 0; y < 200; ++y) {
                const std::uint8_t* from = frame.graphics + y * 320;
                std::uint8_t* to = row;
                for (int x = 0; x < 320; x += 4, from += 4, to += 27) {
                    const std::uint32_t a = colours[from[0]], b = colours[from[1]], c = colours[from[2]],
                                        d = colours[from[3]];
                    std::memcpy(to, &a, 4);
                    std::memcpy(to + 3, &a, 4);
                    std::memcpy(to + 6, &b, 4);
                    std::memcpy(to + 9, &b, 4);
                    std::memcpy(to + 12, &c, 4);
                    std::memcpy(to + 15, &c, 4);
                    std::memcpy(to + 18, &c, 4);
                    std::memcpy(to + 21, &d, 4);
                    std::memcpy(to + 24, &d, 4);
                }
                stream_row(out + 2 * y * row_bytes, row);
                stream_row(out + (2 * y + 1) * row_bytes, row);
            }
        } else {
            registers.resize(pixels);
            render_text_registers(frame, registers.data());
            for (int y = 0; y < record_height; ++y) {
                const std::uint8_t* from = registers.data() + static_cast<std::size_t>(y) * record_width;
                for (int x = 0; x < record_width; ++x) std::memcpy(row + 3 * x, &colours[from[x]], 4);
                stream_row(out + y * row_bytes, row);
            }
        }
        fence_rows();
    }
    std::vector<std::uint8_t> registers;
};

// An 0x00RRGGBB pixel as BT.709 in the limited range (Y 16..235, Cb and Cr 16..240), packed the
// same way: Y, Cb and Cr in the places of R, G and B. The coefficients are 16-bit fixed point, each
// row's adding up exactly (to 219/255 for Y, to 0 for Cb and Cr), so that greys stay grey.
std::uint32_t to_ycbcr(std::uint32_t rgb)
{
    constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    constexpr auto fix = [](double v) { return static_cast<int>(v * 65536 + (v < 0 ? -0.5 : 0.5)); };
    constexpr int yr = fix(kr * 219 / 255), yb = fix(kb * 219 / 255), yg = fix(219.0 / 255) - yr - yb;
    constexpr int ur = fix(-kr / (2 * (1 - kb)) * 224 / 255), ug = fix(-kg / (2 * (1 - kb)) * 224 / 255), ub = -ur - ug;
    constexpr int vg = fix(-kg / (2 * (1 - kr)) * 224 / 255), vb = fix(-kb / (2 * (1 - kr)) * 224 / 255), vr = -vg - vb;
    const int r = static_cast<int>(rgb >> 16 & 0xff), g = static_cast<int>(rgb >> 8 & 0xff), b = static_cast<int>(rgb & 0xff);
    const auto y = static_cast<std::uint32_t>((yr * r + yg * g + yb * b + (16 << 16) + (1 << 15)) >> 16);
    const auto cb = static_cast<std::uint32_t>((ur * r + ug * g + ub * b + (128 << 16) + (1 << 15)) >> 16);
    const auto cr = static_cast<std::uint32_t>((vr * r + vg * g + vb * b + (128 << 16) + (1 << 15)) >> 16);
    return y << 16 | cb << 8 | cr;
}

// The shareable recording's picture: the frame scaled sharp to share_width x share_height as the
// window scales it, as ffmpeg's yuv420p takes it (the Y plane, then Cb and Cr at half the size
// each way, each the mean of its 2x2 pixels: centred). The frame's own pixels are turned to
// Y, Cb and Cr before scaling: the conversion is linear, so the scaler's blends come out the same,
// and it costs a frame's own 64,000 or 288,000 pixels instead of the 1,555,200 scaled ones.
struct SharedPicture {
    static constexpr std::size_t luma_size = static_cast<std::size_t>(share_width) * share_height;
    static constexpr std::size_t size = luma_size * 3 / 2;
    static_assert(share_width % 2 == 0 && share_height % 2 == 0);
    void render(const DisplayFrame& frame, std::uint8_t* out)
    {
        int w, h;
        render_frame(frame, source, w, h);
        for (std::uint32_t& p : source) p = to_ycbcr(p);
        scaler.configure(w, h, share_width, share_height, ScaleMode::sharp);
        scaled.resize(luma_size);
        scaler.scale(source.data(), scaled.data(), share_width);
        const std::uint32_t* from = scaled.data();
        for (std::size_t i = 0; i < luma_size; ++i) out[i] = static_cast<std::uint8_t>(from[i] >> 16);
        std::uint8_t* cb = out + luma_size;
        std::uint8_t* cr = cb + luma_size / 4;
        for (int y = 0; y < share_height; y += 2) {
            const std::uint32_t* top = from + static_cast<std::size_t>(y) * share_width;
            const std::uint32_t* bottom = top + share_width;
            for (int x = 0; x < share_width; x += 2) {
                const std::uint32_t a = top[x], b = top[x + 1], c = bottom[x], d = bottom[x + 1];
                *cb++ = static_cast<std::uint8_t>(((a >> 8 & 0xff) + (b >> 8 & 0xff) + (c >> 8 & 0xff) + (d >> 8 & 0xff) + 2) >> 2);
                *cr++ = static_cast<std::uint8_t>(((a & 0xff) + (b & 0xff) + (c & 0xff) + (d & 0xff) + 2) >> 2);
            }
        }
    }
    std::vector<std::uint32_t> source, scaled;
    Scaler scaler;
};

// What a recording's name makes: lossless Matroska (any name but these), lossless QuickTime
// (*.mov), or the shareable MP4 (*.mp4); the ending in any case.
enum class RecordKind { matroska, quicktime, mp4 };
RecordKind record_kind(const std::string& path)
{
    auto ends_with = [&](const char* ending) {
        const std::size_t n = std::strlen(ending);
        return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, ending) == 0;
    };
    return ends_with(".mov") ? RecordKind::quicktime : ends_with(".mp4") ? RecordKind::mp4 : RecordKind::matroska;
}

// ffmpeg's arguments for a recording of this kind into path.
std::vector<std::string> ffmpeg_arguments(RecordKind kind, const std::string& path)
{
    const bool shared = kind == RecordKind::mp4;
    const std::string size = shared ? std::to_string(share_width) + "x" + std::to_string(share_height)
                                    : std::to_string(record_width) + "x" + std::to_string(record_height);
    const std::string rate = std::to_string(record_fps_num) + "/" + std::to_string(record_fps_den);
    const std::string sample_rate = std::to_string(output_sample_rate);
    const char* pixels = shared ? "yuv420p" : "bgr24";
    // -xerror: ffmpeg ends at its first error (a full disk) instead of waiting on with the file broken.
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-xerror",
                                     "-f", "rawvideo", "-pixel_format", pixels, "-video_size", size,
                                     "-framerate", rate, "-thread_queue_size", "8", "-probesize", "32",
                                     "-analyzeduration", "0", "-i", "pipe:3", "-f", "u8", "-ar", sample_rate, "-ac", "1",
                                     "-thread_queue_size", "4096", "-probesize", "32", "-analyzeduration", "0",
                                     "-i", "pipe:4", "-map", "0:v:0", "-map", "1:a:0"};
    if (!shared) {
        // Matroska counts time in milliseconds; QuickTime keeps the exact 70086/1000 (its sound as PCM).
        const bool quicktime = kind == RecordKind::quicktime;
        args.insert(args.end(), {"-c:v", "libx264rgb", "-qp", "0", "-preset", "ultrafast", "-threads", "8",
                                 "-aspect", "4:3", "-c:a", quicktime ? "pcm_u8" : "flac",
                                 "-f", quicktime ? "mov" : "matroska", path});
        return args;
    }
    // What every browser and phone decodes: H.264 High in 4:2:0, BT.709 in the limited range and
    // marked so, within level 4.2's rate (1080 lines at 70 frames need 4.2); the moov first, so
    // that it plays while it loads. veryfast at CRF 17 keeps the pixels' edges and stays faster
    // than real time on two cores; more than 4 threads gain nothing (ffmpeg's one thread that hands
    // x264 the frames is the limit) and cost memory. The sound resampled to 48 kHz (ffmpeg's
    // resampler), as AAC at 160 kbit/s (at 128 a square wave's level sags for a frame now and then).
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "17", "-profile:v", "high",
                             "-maxrate", "50M", "-bufsize", "50M", "-threads", "4", "-aspect", "4:3",
                             "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                             "-color_range", "tv", "-chroma_sample_location", "center",
                             "-af", "aresample=48000", "-c:a", "aac", "-b:a", "160k",
                             "-movflags", "+faststart", "-f", "mp4", path});
    return args;
}

// Hands all of size bytes to move(p, n) (which moves up to n of them and says how many, or -1 with
// errno), again where it was interrupted. False with errno on an error.
template <class Move> bool move_all(const std::uint8_t* p, std::size_t size, Move move)
{
    while (size > 0) {
        const ssize_t n = move(p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size)
{
    return move_all(static_cast<const std::uint8_t*>(data), size,
                    [fd](const std::uint8_t* p, std::size_t n) { return ::write(fd, p, n); });
}

// Hands data to the pipe's reader without a copy of ours: the pipe holds the pages themselves, so
// they must stay unchanged until the reader has taken them. False with errno on an error.
bool splice_all(int fd, const std::uint8_t* data, std::size_t size)
{
    return move_all(data, size, [fd](const std::uint8_t* p, std::size_t n) {
        iovec part{const_cast<std::uint8_t*>(p), n};
        return vmsplice(fd, &part, 1, 0);
    });
}

// A pipe whose ends sit above the standard descriptors, closed on exec.
bool make_pipe(int& read_end, int& write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    write_end = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[0]);
    ::close(fds[1]);
    if (read_end < 0 || write_end < 0) {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
        return false;
    }
    fcntl(write_end, F_SETPIPE_SZ, 1 << 20);
    return true;
}

class VideoRecorder {
public:
    bool start(const std::string& path, bool progress);
    void frame(const DisplayFrame& frame);
    void audio(const std::uint8_t* samples, std::size_t count, Ticks at);
    void stop();
    bool active() const { return active_.load(); }

private:
    void picture_renderer();
    void video_writer();
    void audio_writer();
    void error_reader(int fd);
    void fail_locked(const std::string& reason);
    void fill_to(std::uint64_t index);   // hold the last level up to index (lock held)
    void report_progress(bool last);

    std::atomic<bool> active_{false};
    std::mutex lock_;
    // Each thread waits on its own: the program's flow for room in the ring, the drawing for a
    // frame and a free picture, the splicing for a picture, the sound for samples; the end for
    // the writers. A failure or the end wakes them all.
    std::condition_variable room_, drawable_, drawn_, sound_, changed_;
    void wake_all()
    {
        for (auto* waiting : {&room_, &drawable_, &drawn_, &sound_, &changed_}) waiting->notify_all();
    }
    bool stopping_ = false, failed_ = false;
    int writers_done_ = 0;
    pid_t child_ = -1;
    int video_fd_ = -1, audio_fd_ = -1;
    std::thread render_thread_, video_thread_, audio_thread_, error_thread_;
    // Why the recording failed: ours, else ffmpeg's first line on its error output.
    std::string reason_, ffmpeg_said_;
    // Displayed frames: frames_in_ came, frames_rendered_ of them drawn into pictures_ (their slots
    // free again), frames_out_ of those handed to ffmpeg.
    std::unique_ptr<DisplayFrame[]> ring_;
    std::uint64_t frames_in_ = 0, frames_rendered_ = 0, frames_out_ = 0;
    bool rendering_done_ = false;
    // The pictures take turns; picture n may be drawn once frame n - turns is out of the pipe,
    // which it surely is once pipe_frames_ frames after it have been handed over.
    std::vector<std::vector<std::uint8_t>> pictures_;
    RecordKind kind_ = RecordKind::matroska;
    std::size_t picture_bytes_ = 0;
    std::uint64_t pipe_frames_ = 0;
    bool have_origin_ = false;
    Ticks origin_ = 0;
    std::vector<std::uint8_t> audio_;
    std::uint64_t audio_sent_ = 0, audio_released_ = 0, audio_end_ = 0, audio_lost_ = 0;
    std::uint8_t level_ = 128;
    std::string path_;
    bool progress_ = false;
    HostClock::time_point started_, last_report_;
    double first_frame_ms_ = 0, last_frame_ms_ = 0;
};

bool VideoRecorder::start(const std::string& path, bool progress)
{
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
    kind_ = record_kind(path);
    const std::vector<std::string> arguments = ffmpeg_arguments(kind_, path);
    std::vector<const char*> args;
    for (const std::string& a : arguments) args.push_back(a.c_str());
    args.push_back(nullptr);
    // Its own process group, so a Ctrl-C at the terminal reaches only us and we finish the file.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    const int spawned = spawn_isolated("ffmpeg", true, const_cast<char* const*>(args.data()),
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
    audio_.assign(audio_capacity, 128);
    stopping_ = failed_ = false;
    reason_.clear();
    ffmpeg_said_.clear();
    writers_done_ = 0;
    frames_in_ = frames_rendered_ = frames_out_ = 0;
    rendering_done_ = false;
    // The pipe holds pages of ours (spliced): at most its size of them, that is up to pipe_frames_
    // frames; three more pictures let the drawing run ahead of ffmpeg.
    const int pipe_size = fcntl(video_fd_, F_GETPIPE_SZ);
    picture_bytes_ = kind_ == RecordKind::mp4 ? SharedPicture::size : RecordedPicture::size;
    pipe_frames_ = (static_cast<std::uint64_t>(pipe_size > 0 ? pipe_size : 1 << 20) + picture_bytes_ - 1) / picture_bytes_;
    pictures_.resize(pipe_frames_ + 4);
    for (auto& picture : pictures_) picture.resize(picture_bytes_);
    have_origin_ = false;
    audio_sent_ = audio_released_ = audio_end_ = audio_lost_ = 0;
    level_ = 128;
    path_ = path;
    progress_ = progress;
    started_ = last_report_ = HostClock::now();
    render_thread_ = std::thread([this] { picture_renderer(); });
    video_thread_ = std::thread([this] { video_writer(); });
    audio_thread_ = std::thread([this] { audio_writer(); });
    error_thread_ = std::thread([this, error_read] { error_reader(error_read); });
    active_ = true;
    std::fprintf(stderr, "Recording video: %s\n", printable(path).c_str());
    return true;
}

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
    auto waiting_since = HostClock::now();
    std::uint64_t taken = frames_out_;
    while (!failed_ && !room_.wait_for(guard, std::chrono::milliseconds(100),
                                       [this] { return frames_in_ - frames_rendered_ < ring_frames || failed_; })) {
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
        stop();
        return;
    }
    if (!have_origin_) {
        have_origin_ = true;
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
    if (frames_in_ > sound_slack_frames) fill_to(samples_for_frames(frames_in_ - sound_slack_frames));
    const std::uint64_t released = audio_released_;
    audio_released_ = std::min(audio_end_, due);
    drawable_.notify_one();
    if (audio_released_ != released) sound_.notify_one();
    guard.unlock();
    if (progress_) report_progress(false);
}

void VideoRecorder::audio(const std::uint8_t* samples, std::size_t count, Ticks at)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!active_ || stopping_ || !have_origin_) return;
    const __int128 first = static_cast<__int128>(at) * pit_hz;
    constexpr __int128 step = static_cast<__int128>(output_divisor) * ticks_per_second;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t j = file_sample(first + step * static_cast<__int128>(i), origin_);
        if (j < 0 || static_cast<std::uint64_t>(j) < audio_end_) continue;
        if (static_cast<std::uint64_t>(j) >= audio_sent_ + audio_capacity) {
            ++audio_lost_;
            continue;
        }
        fill_to(static_cast<std::uint64_t>(j));
        level_ = samples[i];
        audio_[audio_end_++ % audio_capacity] = level_;
    }
}

void VideoRecorder::fail_locked(const std::string& reason)
{
    if (!failed_ && reason_.empty() && !reason.empty()) reason_ = reason;
    failed_ = true;
    if (child_ > 0) kill(child_, SIGKILL);
    wake_all();
}

void VideoRecorder::error_reader(int fd)
{
    std::string text;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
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
    if (ffmpeg_said_.empty() && !text.empty()) ffmpeg_said_ = text.substr(0, text.find('\n'));
}

void VideoRecorder::picture_renderer()
{
    RecordedPicture picture;
    SharedPicture shared;
    const std::uint64_t turns = pictures_.size();
    for (;;) {
        std::unique_lock<std::mutex> guard(lock_);
        auto picture_free = [&] { return frames_rendered_ + pipe_frames_ + 1 < frames_out_ + turns; };
        drawable_.wait(guard, [&] {
            return failed_ || (frames_rendered_ < frames_in_ && picture_free()) || (stopping_ && frames_rendered_ == frames_in_);
        });
        if (failed_ || frames_rendered_ == frames_in_) break;
        const DisplayFrame& slot = ring_[frames_rendered_ % ring_frames];
        std::uint8_t* out = pictures_[frames_rendered_ % turns].data();
        guard.unlock();
        if (kind_ == RecordKind::mp4)
            shared.render(slot, out);
        else
            picture.render(slot, out);
        guard.lock();
        ++frames_rendered_;
        drawn_.notify_one();
        room_.notify_one();
    }
    std::lock_guard<std::mutex> guard(lock_);
    rendering_done_ = true;
    drawn_.notify_one();
}

void VideoRecorder::video_writer()
{
    bool splice = true;
    for (;;) {
        std::unique_lock<std::mutex> guard(lock_);
        drawn_.wait(guard, [this] { return frames_out_ < frames_rendered_ || rendering_done_ || failed_; });
        if (failed_ || frames_out_ == frames_rendered_) break;
        const std::uint8_t* out = pictures_[frames_out_ % pictures_.size()].data();
        guard.unlock();
        bool ok = splice && splice_all(video_fd_, out, picture_bytes_);
        if (!ok && splice && (errno == EINVAL || errno == ENOSYS)) {
            splice = false;   // not a pipe that takes pages: written as usual
        }
        if (!splice) ok = write_all(video_fd_, out, picture_bytes_);
        guard.lock();
        if (!ok) {
            failed_ = true;
            wake_all();
        }
        ++frames_out_;
        drawable_.notify_one();
    }
    ::close(video_fd_);
    video_fd_ = -1;
    std::lock_guard<std::mutex> guard(lock_);
    ++writers_done_;
    changed_.notify_all();
}

void VideoRecorder::audio_writer()
{
    for (;;) {
        std::unique_lock<std::mutex> guard(lock_);
        sound_.wait(guard, [this] { return audio_sent_ < audio_released_ || stopping_ || failed_; });
        if (failed_ || audio_sent_ == audio_released_) {
            if (failed_ || stopping_) break;
            continue;
        }
        const std::uint64_t from = audio_sent_ % audio_capacity;
        const std::uint64_t n = std::min(audio_released_ - audio_sent_, audio_capacity - from);
        guard.unlock();
        const bool ok = write_all(audio_fd_, audio_.data() + from, n);
        guard.lock();
        if (!ok) {
            failed_ = true;
            wake_all();
        }
        audio_sent_ += n;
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
    if (!last && now - last_report_ < std::chrono::seconds(terminal ? 1 : 10)) return;
    last_report_ = now;
    std::uint64_t frames;
    {
        std::lock_guard<std::mutex> guard(lock_);
        frames = frames_in_;
    }
    const double seconds = static_cast<double>(frames) * record_fps_den / record_fps_num;
    const double host_seconds = std::chrono::duration<double>(now - started_).count();
    std::fprintf(stderr, "%sRecording: %llu frames, %.1f s of the intro, %.1fx real time%s",
                 terminal ? "\r" : "", static_cast<unsigned long long>(frames), seconds,
                 host_seconds > 0 ? seconds / host_seconds : 0.0, terminal && !last ? "" : "\n");
}

void VideoRecorder::stop()
{
    if (!active_) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The sound ends with the picture.
        const std::uint64_t end = samples_for_frames(frames_in_);
        fill_to(end);
        audio_end_ = std::max(end, audio_sent_);
        audio_released_ = end;
        stopping_ = true;
        wake_all();
    }
    {
        // ffmpeg finishes what it has in a moment; one that takes nothing for long is ended.
        std::unique_lock<std::mutex> guard(lock_);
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
    render_thread_.join();
    video_thread_.join();
    audio_thread_.join();
    int status = 0;
    // A failed ffmpeg has a moment to end by itself; then it is ended.
    for (int waited_ms = 0;; waited_ms += 10) {
        const pid_t done = waitpid(child_, &status, failed_ ? WNOHANG : 0);
        if (done == child_ || (done < 0 && errno != EINTR)) break;
        if (done == 0 && waited_ms >= 2000) {
            kill(child_, SIGKILL);
            waitpid(child_, &status, 0);
            break;
        }
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child_ = -1;
    error_thread_.join();
    active_ = false;
    if (progress_) report_progress(true);
    const bool ok = !failed_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok)
        std::fprintf(stderr, "Recorded %s: %llu frames, %.1f s\n", printable(path_).c_str(),
                     static_cast<unsigned long long>(frames_in_),
                     static_cast<double>(frames_in_) * record_fps_den / record_fps_num);
    else {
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

class WavRecorder {
public:
    bool start(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (file_.is_open()) return true;
        if (!file_.open(path, FileNaming::platform, output_sample_rate, "Recording sound")) {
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
                         static_cast<double>(file_.samples()) / output_sample_rate);
        active_ = false;
    }
    bool active() const { return active_.load(); }

private:
    std::mutex lock_;
    std::atomic<bool> active_{false};
    WavFile file_;
    std::string path_;
};

VideoRecorder video;
WavRecorder wav;

// The sound output feeds the recorder only while something records.
void update_sound_tap()
{
    if (video.active() || wav.active())
        sound_output_add_tap(recorder_audio);
    else
        sound_output_remove_tap(recorder_audio);
}

// The video recording as a consumer of the displayed frames.
class RecordingFrames : public FrameConsumer {
public:
    bool wants_frames() const override { return video.active(); }
    void take_frame(const DisplayFrame& frame) override { video.frame(frame); }
};

RecordingFrames recording_frames;

} // namespace

void recorder_audio(const std::uint8_t* samples, std::size_t count, Ticks at)
{
    if (video.active()) video.audio(samples, count, at);
    if (wav.active()) wav.audio(samples, count);
}

void render_recorded_frame(const DisplayFrame& frame, std::vector<std::uint32_t>& pixels)
{
    RecordedPicture picture;
    std::vector<std::uint8_t> bytes(RecordedPicture::size);
    picture.render(frame, bytes.data());
    const std::uint8_t* bgr = bytes.data();
    pixels.resize(RecordedPicture::pixels);
    for (std::size_t i = 0; i < pixels.size(); ++i, bgr += 3)
        pixels[i] = static_cast<std::uint32_t>(bgr[2]) << 16 | bgr[1] << 8 | bgr[0];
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

void recordings_start(const std::string& path, bool progress)
{
    add_frame_consumer(&recording_frames);
    if (!path.empty()) video_recording_start(path, progress);
}
void video_recording_stop()
{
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

bool ffmpeg_available()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = (end > at ? dirs.substr(at, end - at) : std::string(1, '.')) + "/ffmpeg";
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}
