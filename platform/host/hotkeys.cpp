#include "platform/host/hotkeys.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/audio.h"
#include "platform/host/capture.h"
#include "platform/host/recorder.h"
#include "platform/host/scaler.h"

namespace {

std::atomic<bool> paused{false};
std::atomic<bool> muted{false};
std::size_t next_scripted = 0;

} // namespace

bool host_key_from_sdl(const SDL_Keysym& sym, HostKey& key)
{
    const bool alt = sym.mod & KMOD_ALT, ctrl = sym.mod & KMOD_CTRL;
    if (alt && !ctrl && (sym.sym == SDLK_RETURN || sym.sym == SDLK_KP_ENTER)) {
        key = HostKey::fullscreen;
        return true;
    }
    if (alt && !ctrl && sym.sym == SDLK_PAUSE) {
        key = HostKey::pause;
        return true;
    }
    if (ctrl && !alt) {
        switch (sym.sym) {
        case SDLK_F5: key = HostKey::screenshot; return true;
        case SDLK_F6: key = HostKey::wav; return true;
        case SDLK_F7: key = HostKey::video; return true;
        case SDLK_F8: key = HostKey::mute; return true;
        default: break;
        }
    }
    return false;
}

// A key of the host's keyboard as the BIOS would have put it in its buffer.
bool bios_key_from_sdl(const SDL_Keysym& sym, BiosKey& key)
{
    const SDL_Keycode k = sym.sym;
    const bool shift = sym.mod & KMOD_SHIFT;
    char name[4] = {};
    switch (k) {
    case SDLK_ESCAPE: return bios_key_by_name("esc", key);
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return bios_key_by_name("enter", key);
    case SDLK_SPACE: return bios_key_by_name("space", key);
    case SDLK_BACKSPACE: return bios_key_by_name("backspace", key);
    case SDLK_TAB: return bios_key_by_name("tab", key);
    case SDLK_UP: return bios_key_by_name("up", key);
    case SDLK_DOWN: return bios_key_by_name("down", key);
    case SDLK_LEFT: return bios_key_by_name("left", key);
    case SDLK_RIGHT: return bios_key_by_name("right", key);
    default: break;
    }
    if (k >= SDLK_F1 && k <= SDLK_F12) {
        std::snprintf(name, sizeof name, "f%d", static_cast<int>(k - SDLK_F1 + 1));
        return bios_key_by_name(name, key);
    }
    if ((k >= SDLK_a && k <= SDLK_z) || (k >= SDLK_0 && k <= SDLK_9)) {
        name[0] = static_cast<char>(k);
        if (!bios_key_by_name(name, key)) return false;
        if (shift && k >= SDLK_a && k <= SDLK_z) key.character = static_cast<std::uint8_t>(key.character - 32);
        return true;
    }
    return false;
}

KeyRoute route_key(const SDL_Keysym& sym, HostKey& host, BiosKey& bios)
{
    if (host_key_from_sdl(sym, host)) return KeyRoute::host;
    if (((sym.mod & KMOD_CTRL) && (sym.sym == SDLK_c || sym.sym == SDLK_PAUSE)) || sym.sym == SDLK_CANCEL)
        return KeyRoute::console_break;
    return bios_key_from_sdl(sym, bios) ? KeyRoute::program : KeyRoute::none;
}

bool host_paused() { return paused.load(); }
bool host_muted() { return muted.load(); }
void set_host_paused(bool p) { paused = p; }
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
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return {};
    for (int n = 1; n < 10000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/zenolith_%04d.%s", n, extension);
        const std::string path = folder + name;
        if (access(path.c_str(), F_OK) != 0) return path;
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
    const bool ok = write_png_rgb(path, screenshot_width, screenshot_height, out.data());
    std::fprintf(stderr, ok ? "Screenshot: %s\n" : "Screenshot: cannot write %s\n", path.c_str());
    return ok;
}

bool host_key_common(HostKey key, const DisplayFrame* shown)
{
    switch (key) {
    case HostKey::screenshot: {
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
    while (next_scripted < keys.size()) {
        const ScriptedHostKey& k = keys[next_scripted];
        const bool due = k.at_frame ? frame.number >= k.when : frame.time >= k.when * ticks_per_ms;
        if (!due) break;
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
