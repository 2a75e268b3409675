// The demo loop allocates nothing per frame: not in the program, not in the platform (the music
// playing), not in what the window does with each frame (render and scale), nor in the recorder.
// Every heap allocation of the process is counted: malloc and its family are interposed here (so
// C libraries count too), or, under AddressSanitizer, operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include "graphics/display.h"
#include "graphics/pcx_loader.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "intro/demo_loop.h"
#include "platform/machine/sound/sound_output.h"
#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/headless/headless.h"
#include "platform/start/platform.h"
#include "platform/machine/door.h"
#include "platform/outputs/capture.h"
#include "platform/outputs/recorder.h"
#include "platform/render/scaler.h"
#include "platform/settings/settings.h"
#include "platform/machine/devices/keyboard.h"
#include "platform/machine/ports.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"
#include "platform/machine/trace.h"
#include "platform/outputs/trace_file.h"
#include "platform/machine/devices/vga.h"
#include "sound/module_player.h"
#include "sound/sound_blaster.h"
#include "tests/support/run_intro.h"
#include "tests/support/virtual_pc.h"

namespace {
std::atomic<unsigned long long> allocations{0};
}

#if defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t n)
{
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#else
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n)
{
    ++allocations;
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size)
{
    ++allocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n)
{
    ++allocations;
    return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    ++allocations;
    return __libc_memalign(alignment, n);
}
void* memalign(std::size_t alignment, std::size_t n)
{
    ++allocations;
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    ++allocations;
    *out = __libc_memalign(alignment, n);
    return *out ? 0 : ENOMEM;
}
}
#endif

namespace {

// A headless host that does with each frame what the window does (render it, scale it to a
// window's size) and notes the allocations so far at every displayed frame.
class CountingBackend : public HeadlessHost {
public:
    explicit CountingBackend(bool record) : record_(record)
    {
        counts.assign(8000, 0);
        window.assign(960 * 720, 0);
    }
    Ticks now() override { return now_; }
    void sleep_until(Ticks t) override
    {
        if (t > now_) now_ = t;
    }
    bool wants_frames() const override { return true; }
    void display(const DisplayFrame& frame) override
    {
        if (frame.number < counts.size()) counts[frame.number] = allocations.load();
        int w, h;
        render_frame(frame, pixels, w, h);
        scaler.configure(w, h, 960, 720, ScaleMode::sharp);
        scaler.scale_changes(pixels.data(), window.data(), 960);
        if (record_) video_recording_frame(frame);
    }

    std::vector<unsigned long long> counts;

private:
    Ticks now_ = 0;
    bool record_;
    std::vector<std::uint32_t> pixels, window;
    Scaler scaler;
};

// The module as the program extracts it: the tail of the built program, from 1080 bytes before
// its "M.K." tag.
bool write_module(const std::string& path)
{
    const std::vector<unsigned char> exe = read_file_bytes(dist_dir() + "/ZENOLITH.EXE");
    const std::string tag = "M.K.";
    for (std::size_t at = exe.size() - tag.size(); at >= 1080; --at)
        if (std::equal(tag.begin(), tag.end(), exe.begin() + static_cast<std::ptrdiff_t>(at))) {
            write_file_bytes(path, std::vector<unsigned char>(exe.begin() + static_cast<std::ptrdiff_t>(at - 1080), exe.end()));
            return true;
        }
    return false;
}

// Allocations from loop frame 100 to loop frame 1100, with the music playing.
unsigned long long allocations_over_1000_loop_frames(bool record, const std::string& dir)
{
    EXPECT_TRUE(write_module(dir + "/ZENOLITH.PAL"));
    std::filesystem::copy_file(dist_dir() + "/ZENOLITH.DAT", dir + "/ZENOLITH.DAT");
    InDirectory in(dir);
    trace_close();
    host_settings = HostSettings{};
    host_settings.headless = true;
    host_settings.clock = TimeOfDay{12, 0, 0, 0};
    auto owned = std::make_unique<CountingBackend>(record);
    CountingBackend& backend = *owned;
    platform_start(host_settings, std::move(owned));
    if (record) {
        EXPECT_TRUE(video_recording_start(dir + "/loop.mkv", false));
    }

    std::uint16_t device = 0, status = 0;
    detect_sound_blaster(device);
    player_init();
    init_stars();
    set_video_mode(0x13);
    prerender_scroll_text();
    player_start(status, device, 9000, 0, 4, "ZENOLITH.PAL");
    EXPECT_EQ(status, 0) << "the music plays";
    player_set_volumes(255, 255, 255, 255);
    load_pcx_picture("ZENOLITH.DAT");
    set_star_colours();
    scroll_column = 0;
    timeline = 255;
    first_pass = true;
    const std::uint32_t start = displayed_frames();
    ScriptedKey esc;
    esc.when = start + 1300;
    bios_key_by_name("esc", esc.key);
    scripted_keys_add(esc);
    run_demo_loop();
    if (record) video_recording_stop();
    player_stop();
    platform_stop_sound();
    EXPECT_GT(displayed_frames(), start + 1200) << "the loop ran until Escape";
    EXPECT_GT(backend.counts[start + 100], 0u) << "allocations are counted (the start makes some)";
    const unsigned long long made = backend.counts[start + 1100] - backend.counts[start + 100];
    set_host(make_headless_host());
    return made;
}

TEST(Allocations, NoneInTheDemoLoopPerFrame)
{
    TempDir dir;
    EXPECT_EQ(allocations_over_1000_loop_frames(false, dir.path()), 0u);
}

TEST(Allocations, NoneInTheDemoLoopPerFrameWhileRecording)
{
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    EXPECT_EQ(allocations_over_1000_loop_frames(true, dir.path()), 0u);
}

} // namespace
