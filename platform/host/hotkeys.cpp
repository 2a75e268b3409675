/*
 * Handles the host keys that do not depend on the kind of host: screenshots, sound and video
 * recording, and mute. A window or a script passes a key to host_key_common, which acts on the
 * frame shown and on the recorders, and returns false for keys the caller must handle. Scripted
 * keys are taken in list order from a shared position, which has to be reset before a new run.
 */
#include "platform/host/hotkeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/audio.h"
#include "platform/dos.h"
#include "platform/host/capture.h"
#include "platform/host/recorder.h"
#include "platform/host/scaler.h"

namespace {

std::atomic<bool> paused{false};
std::atomic<bool> muted{false};
std::size_t next_scripted = 0;

} // namespace

bool host_paused() { return paused.load(); }
bool host_muted() { return muted.load(); }
void set_host_paused(bool p) { paused = p; }
// Keeps the flag and the audio layer in step; storing to muted alone would change the title but
// not the sound.
void set_host_muted(bool m)
{
    muted = m;
    audio_set_host_muted(m);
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
    // An existing folder is fine. A plain file of that name also passes here, but every lstat
    // below it then fails with ENOTDIR, so the result is empty.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return {};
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

// True means the key was dealt with, even when nothing could be saved; false leaves fullscreen and
// pause to the caller.
bool host_key_common(HostKey key, const DisplayFrame* shown)
{
    switch (key) {
    case HostKey::screenshot: {
        // Before the first frame there is nothing to save, but the key still counts as handled.
        if (!shown) return true;
        const std::string path = host_capture_name("png");
        if (path.empty())
            std::fprintf(stderr, "Screenshot: no capture folder\n");
        else
            save_screenshot(*shown, path);
        return true;
    }
    case HostKey::wav:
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

void scripted_host_keys_due(const DisplayFrame& frame, void (*act)(HostKey key, const DisplayFrame& frame))
{
    const auto& keys = host_settings.host_keys;
    // A break stops the keys that are due (thousands of screenshots take minutes); the rest are dropped.
    while (next_scripted < keys.size() && !console_break_requested()) {
        const ScriptedHostKey& k = keys[next_scripted];
        // At or after, not equal: a key set for frame 100 still acts if the next frame seen is
        // 102. Times are in milliseconds.
        const bool due = k.at_frame ? frame.number >= k.when : frame.time >= k.when * ticks_per_ms;
        // A key that is not due holds back those behind it, even ones with an earlier time.
        if (!due) break;
        // Moved on before the call, so a key acts once even if act comes back here.
        ++next_scripted;
        act(k.key, frame);
    }
}

void scripted_host_keys_reset() { next_scripted = 0; }

void host_recordings_stop()
{
    video_recording_stop();
    wav_recording_stop();
}
