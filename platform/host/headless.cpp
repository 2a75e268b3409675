// The headless host: no window and no audio device; the emulated clock is virtual and moves only
// when the program waits, so a run is fast and the same every time.
#include <cstdio>

#include "platform/host/backend.h"
#include "platform/host/capture.h"
#include "platform/host/settings.h"

namespace {

class HeadlessBackend : public HostBackend {
public:
    Ticks now() override { return now_; }
    void sleep_until(Ticks t) override
    {
        if (t > now_) now_ = t;
    }
    bool wants_frames() const override { return !host_settings.capture.empty(); }
    void display(const DisplayFrame& frame) override
    {
        if (!host_settings.capture.empty() && host_settings.frames.contains(frame.number) &&
            !write_frame_capture(host_settings.capture, frame) && !capture_failed_) {
            capture_failed_ = true;
            std::fprintf(stderr, "ZENOLITH_CAPTURE: cannot write frames into %s\n", host_settings.capture.c_str());
        }
    }

private:
    Ticks now_ = 0;
    bool capture_failed_ = false;
};

} // namespace

std::unique_ptr<HostBackend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }
