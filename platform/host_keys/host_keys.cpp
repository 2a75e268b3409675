/*
 * Carries out the host keys that need no window and passes scripted host keys down the same path.
 * host_key_common saves a screenshot, or toggles a recording or the mute, and returns false for
 * full screen and pause so that its caller deals with them. host_keys_start clears the shared
 * pause and mute flags, rewinds the scripted keys and registers them to receive displayed frames.
 * An action for the scripted keys has to be set after that call, because starting puts the default
 * action back.
 */
#include "platform/host_keys/host_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/machine/door.h"
#include "platform/machine/dos/dos.h"
#include "platform/outputs/capture.h"
#include "platform/outputs/recorder.h"
#include "platform/render/scaler.h"

namespace {

std::atomic<bool> paused{false};
std::atomic<bool> muted{false};

// Drops the result, so a scripted full screen or pause key does nothing until the host sets an
// action of its own.
void act_at_once(HostKey key, const DisplayFrame& frame) { host_key_common(key, &frame); }

// The scripted host keys as a consumer of the displayed frames: each key due at a frame goes to
// the host's action, in the order written.
class ScriptedHostKeys : public FrameConsumer {
public:
    void start()
    {
        next_ = 0;
        act_ = act_at_once;
    }
    void set_action(HostKeyAction act) { act_ = act ? act : act_at_once; }
    // False once the last scripted key has been handed out, and from the start when there are
    // none.
    bool wants_frames() const override { return next_ < host_settings.host_keys.size(); }
    void take_frame(const DisplayFrame& frame) override
    {
        const auto& keys = host_settings.host_keys;
        // A break stops the keys that are due (thousands of screenshots take minutes); the rest are dropped.
        while (next_ < keys.size() && !console_break_requested()) {
            const ScriptedHostKey& k = keys[next_];
            // At or after, not exactly at: a key set for 500 ms goes with the first frame shown at
            // 500 ms or later. A key that is not due yet also holds back those written after it.
            const bool due = k.at_frame ? frame.number >= k.when : frame.time >= k.when * ticks_per_ms;
            if (!due) break;
            ++next_;
            act_(k.key, frame);
        }
    }

private:
    std::size_t next_ = 0;
    HostKeyAction act_ = act_at_once;
};

ScriptedHostKeys scripted;

} // namespace

bool host_paused() { return paused.load(); }
bool host_muted() { return muted.load(); }
void set_host_paused(bool p) { paused = p; }
void set_host_muted(bool m)
{
    // The flag is kept even when no host is set; only the call that silences the device depends on
    // one.
    muted = m;
    if (Host* h = host_if_set()) h->mute_sound(m);
}

std::string host_window_title()
{
    std::string title = "ZENOLITH";
    if (video_recording() || wav_recording()) title += " [REC]";
    if (host_paused()) title += " [PAUSED]";
    if (host_muted()) title += " [MUTED]";
    return title;
}

std::string host_capture_name(const char* extension)
{
    const std::string folder = host_settings.capture.empty() ? "capture" : host_settings.capture;
    // A folder that already exists is fine. Only the last part of the path is created, so a
    // missing parent gives an empty name.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return {};
    // The lowest free number wins: with 0001 and 0003 taken, the result is 0002. When all 9999 are
    // taken the name is empty, as it is when the folder's name belongs to a plain file, since
    // lstat then fails with ENOTDIR and not ENOENT.
    for (int n = 1; n < 10000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/zenolith_%04d.%s", n, extension);
        const std::string path = folder + name;
        // A free name: nothing there, not even a link (one to nowhere would make a file elsewhere).
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
    }
    return {};
}

bool save_screenshot(const DisplayFrame& frame, const std::string& path)
{
    std::vector<std::uint32_t> pixels, out(static_cast<std::size_t>(screenshot_width) * screenshot_height);
    int w, h;
    render_frame(frame, pixels, w, h);
    Scaler scaler;
    scaler.configure(w, h, screenshot_width, screenshot_height, ScaleMode::sharp);
    scaler.scale(pixels.data(), out.data(), screenshot_width);
    std::string error;
    const bool ok = write_png_rgb(path, screenshot_width, screenshot_height, out.data(), &error);
    if (ok)
        std::fprintf(stderr, "Screenshot: %s\n", printable(path).c_str());
    else
        std::fprintf(stderr, "Screenshot: cannot write %s (%s)\n", printable(path).c_str(), printable(error).c_str());
    return ok;
}

bool host_key_common(HostKey key, const DisplayFrame* shown)
{
    switch (key) {
    case HostKey::screenshot: {
        // With no frame to save, the key still counts as handled.
        if (!shown) return true;
        const std::string path = host_capture_name("png");
        if (path.empty())
            std::fprintf(stderr, "Screenshot: no capture folder\n");
        else
            save_screenshot(*shown, path);
        return true;
    }
    case HostKey::wav:
        // The recorder's own state decides between start and stop, so no second flag can disagree
        // with it.
        if (wav_recording()) {
            wav_recording_stop();
        } else {
            const std::string path = host_capture_name("wav");
            if (!path.empty()) wav_recording_start(path);
        }
        return true;
    case HostKey::video:
        if (video_recording()) {
            video_recording_stop();
        } else {
            const std::string path = host_capture_name("mkv");
            if (!path.empty()) video_recording_start(path, false);
        }
        return true;
    case HostKey::mute:
        set_host_muted(!host_muted());
        return true;
    case HostKey::fullscreen:
    case HostKey::pause: return false;
    }
    return false;
}

void host_keys_start()
{
    paused = false;
    muted = false;
    scripted.start();
    // Registered by address, which stays valid because the object lives as long as the program.
    add_frame_consumer(&scripted);
}

void set_scripted_host_key_action(HostKeyAction act) { scripted.set_action(act); }

void host_recordings_stop()
{
    video_recording_stop();
    wav_recording_stop();
}
