// The hosts of a desktop build: the SDL window (the default) and headless (ZENOLITH_VIDEO=headless).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/audio_output.h"
#include "platform/host/backend.h"
#include "platform/host/hotkeys.h"
#include "platform/host/settings.h"
#include "platform/host/window.h"
#include "platform/vga.h"

namespace {

// What both leave behind: the final text screen on the terminal, as DOS left it on screen. A run
// that ends in graphics mode (a break in the demo loop) leaves nothing worth reading.
void leave_text_screen(int code)
{
    if (code == 0 || vga.mode != 0x13) write_text_screen_to_terminal();
}

class WindowHost : public Host {
public:
    bool open_display() override { return window_open_display(); }
    int run(int (*program)()) override { return window_run(program); }
    bool open_sound(const HostSoundSource& source) override { return host_audio_open(source); }
    void write_sound(const float* samples, int frames) override { host_audio_write(samples, frames); }
    void mute_sound(bool muted) override { host_audio_mute(muted); }
    void close_sound() override { host_audio_close(); }
    void end(int code) override
    {
        window_close();
        leave_text_screen(code);
        if (window_left_to_its_thread()) {
            // First of the exit-time handlers: the rest would pull SDL away under that thread.
            static int exit_code;
            exit_code = code;
            std::atexit([] {
                std::fflush(nullptr);
                _exit(exit_code);
            });
        }
    }
};

class HeadlessHost : public Host {
public:
    int run(int (*program)()) override
    {
        set_host(make_headless_backend());
        return program();
    }
    void end(int code) override
    {
        host_recordings_stop();
        leave_text_screen(code);
    }
};

} // namespace

std::unique_ptr<Host> make_host()
{
    if (host_settings.headless) return std::make_unique<HeadlessHost>();
    return std::make_unique<WindowHost>();
}
