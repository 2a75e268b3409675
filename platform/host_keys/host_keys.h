// The host's own keys, as DOS emulators have them; they never reach the program's key buffer.
//
//   Alt+Enter  full screen on and off        Ctrl+F6  start/stop a WAV of the sound
//   Alt+Pause  pause (clock and sound stop)  Ctrl+F7  start/stop a video recording
//   Ctrl+F5    screenshot (PNG, 4:3)         Ctrl+F8  mute
//
// Screenshots and recordings go into the capture folder: ZENOLITH_CAPTURE when set, otherwise
// capture/ in the current directory, as zenolith_NNNN.png, .wav, .mkv.
#pragma once

#include <string>

#include "platform/machine/door.h"
#include "platform/settings/settings.h"
#include "platform/machine/devices/keyboard.h"

// Pause and mute. Muting silences the host's audio device (Host::mute_sound); recordings keep
// the sound. While paused the emulated clock stands; the host's audio thread is to play silence
// and make no ticks (host_paused()), so the music stops and goes on where it was.
bool host_paused();
bool host_muted();
void set_host_paused(bool paused);
void set_host_muted(bool muted);

// The window's title for the state: "ZENOLITH", then [REC], [PAUSED], [MUTED] while they hold.
std::string host_window_title();

// The keys that need no window: screenshot of the frame shown, WAV, video, mute. False for the
// others (full screen, pause), which belong to the window.
bool host_key_common(HostKey key, const DisplayFrame* shown);

// A free name in the capture folder: zenolith_NNNN.<extension>; empty when the folder cannot be made.
std::string host_capture_name(const char* extension);

// Screenshot: the frame at 4:3 (1600x1200, both modes scaled sharp) as a PNG; prints its name.
bool save_screenshot(const DisplayFrame& frame, const std::string& path);
constexpr int screenshot_width = 1600, screenshot_height = 1200;

// A fresh run: not paused, not muted, and the scripted host keys (ZENOLITH_KEYS) as a consumer of
// the displayed frames, from the first: each key due at a frame is acted on at once, or handed to
// the host's action (a window acts on its own thread) once the host has set one.
void host_keys_start();
using HostKeyAction = void (*)(HostKey key, const DisplayFrame& frame);
void set_scripted_host_key_action(HostKeyAction act);
// End the host's recordings (video and sound) at the platform's end.
void host_recordings_stop();
