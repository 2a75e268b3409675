// What the page does not have: PNG files and recordings written by the program (the page takes
// its screenshots and recordings from the canvas itself). Asked for through the settings, each
// says so once on standard error (the browser's console).
#include <cstdio>

#include "platform/outputs/capture.h"
#include "platform/outputs/recorder.h"

namespace {

bool unavailable(const char* what)
{
    std::fprintf(stderr, "%s: not in the page\n", what);
    return false;
}

} // namespace

bool write_png_indexed(const std::string&, int, int, const std::uint8_t*, const std::uint8_t[768], std::string* error)
{
    if (error) *error = "not in the page";
    return unavailable("PNG files");
}
bool write_png_rgb(const std::string&, int, int, const std::uint32_t*, std::string* error)
{
    if (error) *error = "not in the page";
    return unavailable("PNG files");
}
bool write_frame_capture(const std::string&, const DisplayFrame&, std::string* error)
{
    if (error) *error = "not in the page";
    return false;
}

void capture_output_start(const std::string& folder, const FrameSelection&)
{
    if (!folder.empty())
        std::fprintf(stderr, "ZENOLITH_CAPTURE: cannot write frames into %s (not in the page); such frames are left out\n",
                     printable(folder).c_str());
}

void recorder_audio(const std::uint8_t*, std::size_t, Ticks) {}
void render_recorded_frame(const DisplayFrame&, std::vector<std::uint32_t>&) {}
bool video_recording_start(const std::string&, bool) { return unavailable("ZENOLITH_RECORD"); }
bool video_recording() { return false; }
void video_recording_frame(const DisplayFrame&) {}
void recordings_start(const std::string& path, bool)
{
    if (!path.empty()) unavailable("ZENOLITH_RECORD");
}
void video_recording_stop() {}
bool wav_recording_start(const std::string&) { return unavailable("WAV recording"); }
bool wav_recording() { return false; }
void wav_recording_stop() {}
bool ffmpeg_available() { return false; }
