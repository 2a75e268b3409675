// The headless host: no window and no audio device; the emulated clock is virtual and moves only
// when the program waits, so a run is fast and the same every time. What it runs makes its
// outputs all the same (captures, recordings, the WAV, the scripted host keys).
#pragma once

#include <memory>

#include "platform/machine/door.h"

class HeadlessHost : public Host {
public:
    int run(int (*program)()) override { return program(); }
    // The final text screen stays on the terminal, as DOS left it on screen.
    void end(int code) override;

    Ticks now() override { return now_; }
    void sleep_until(Ticks t) override
    {
        if (t > now_) now_ = t;
    }

    // Nothing to show: only the frame consumers look.
    bool wants_frames() const override { return false; }
    void display(const DisplayFrame&) override {}

    std::string command_interpreter() override;
    bool run_child(const std::string& program, const std::vector<std::string>& args, std::string& printed,
                   int& exit_code) override;

protected:
    Ticks now_ = 0;
};

std::unique_ptr<Host> make_headless_host();
