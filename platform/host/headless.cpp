// The headless host: no window and no audio device; the emulated clock is virtual and moves only
// when the program waits, so a run is fast and the same every time. It can still capture frames,
// record the run (ZENOLITH_RECORD; faster than real time) and take the scripted host keys.
#include <cstdio>
#include <string>

#include "platform/host/backend.h"
#include "platform/host/capture.h"
#include "platform/host/hotkeys.h"
#include "platform/host/recorder.h"
#include "platform/host/settings.h"

namespace {

class HeadlessBackend : public HostBackend {
public:
    HeadlessBackend()
    {
        scripted_host_keys_reset();
        if (!host_settings.record.empty()) video_recording_start(host_settings.record, true);
    }

    Ticks now() override { return now_; }
    void sleep_until(Ticks t) override
    {
        if (t > now_) now_ = t;
    }
    bool wants_frames() const override
    {
        return !host_settings.capture.empty() || !host_settings.host_keys.empty() || video_recording();
    }
    void display(const DisplayFrame& frame) override
    {
        std::string error;
        if (!host_settings.capture.empty() && host_settings.frames.contains(frame.number) &&
            !write_frame_capture(host_settings.capture, frame, &error) && !capture_failed_) {
            // One line for the first frame that failed (a full disk fails every one after it).
            capture_failed_ = true;
            std::fprintf(stderr, "ZENOLITH_CAPTURE: cannot write frames into %s (%s); such frames are left out\n",
                         printable(host_settings.capture).c_str(), printable(error).c_str());
        }
        // There is no one to unpause a virtual clock, and no window: those keys do nothing here.
        scripted_host_keys_due(frame, [](HostKey key, const DisplayFrame& shown) { host_key_common(key, &shown); });
        video_recording_frame(frame);
    }

private:
    Ticks now_ = 0;
    bool capture_failed_ = false;
};

} // namespace

std::unique_ptr<HostBackend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }
