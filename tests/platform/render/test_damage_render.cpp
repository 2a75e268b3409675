// The window's picture redrawn only where frames change: after every frame, what reached the screen
// (only the rectangles reported, copied from the renderer's buffer) equals the frame drawn and scaled
// from scratch, and so does the frame-sized picture a texture would get from the source rectangles.
// Over a whole run of the program (both modes, the mode switches, the fades) and over made-up frames
// for the text blink, the cursor and single colour registers. And on a virtual X server, through the
// window's shared image: what the server shows, read back after every frame of a run, across
// resizes, scale modes and a repaint. And on a Wayland compositor (weston drawn by the CPU), through
// the window's own buffers: what its output shows, read back through the whole run, across a
// return from a window to full screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "intro/module_file.h"
#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/headless/headless.h"
#include "platform/start/platform.h"
#include "platform/machine/door.h"
#include "platform/render/damage_render.h"
#include "platform/render/frame_render.h"
#include "platform/render/scaler.h"
#include "platform/settings/settings.h"
#include "platform/desktop/wayland/wayland_window.h"
#include "platform/desktop/x11_window.h"
#include "platform/machine/devices/keyboard.h"
#include "platform/machine/ports.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"
#include "platform/machine/trace.h"
#include "platform/outputs/trace_file.h"
#include "tests/support/nested_compositor.h"
#include "tests/support/run_intro.h"
#include "tests/support/virtual_display.h"
#include "tests/support/virtual_pc.h"

#include <SDL.h>
#if ZENOLITH_XSHM
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

// One window size and scale mode, checked frame by frame.
class CheckedScreen {
public:
    CheckedScreen(int w, int h, ScaleMode mode) : w_(w), h_(h), mode_(mode)
    {
        renderer_.configure(w, h, mode);
        buffer_.assign(static_cast<std::size_t>(w) * h, 0x123456);
        screen_.assign(buffer_.size(), 0x654321);
    }

    // The frame, and the same drawn whole (render_frame) as pixels of sw x sh.
    void show(const DisplayFrame& frame, const std::vector<std::uint32_t>& pixels, int sw, int sh)
    {
        ++frames;
        for (const DamageRect& r : renderer_.update(frame, buffer_.data(), static_cast<std::size_t>(w_))) {
            ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= w_ && r.y + r.h <= h_)
                << "frame " << frame.number << ": " << r.x << "," << r.y << " " << r.w << "x" << r.h;
            for (int y = r.y; y < r.y + r.h; ++y)
                std::copy_n(&buffer_[static_cast<std::size_t>(y) * w_ + r.x], r.w, &screen_[static_cast<std::size_t>(y) * w_ + r.x]);
            sent += static_cast<long long>(r.w) * r.h;
        }
        // The frame-sized picture, through the source rectangles only.
        if (texture_.size() != static_cast<std::size_t>(renderer_.source_w()) * renderer_.source_h())
            texture_.assign(static_cast<std::size_t>(renderer_.source_w()) * renderer_.source_h(), 0xabcdef);
        for (const DamageRect& r : renderer_.source_damage())
            for (int y = r.y; y < r.y + r.h; ++y)
                std::copy_n(renderer_.source() + y * renderer_.source_w() + r.x, r.w,
                            &texture_[static_cast<std::size_t>(y) * renderer_.source_w() + r.x]);

        // From scratch.
        const PictureRect p = fit_4_3(w_, h_);
        reference_.assign(static_cast<std::size_t>(w_) * h_, 0);
        scaler_.configure(sw, sh, p.w, p.h, mode_);
        scaler_.scale(pixels.data(), reference_.data() + static_cast<std::size_t>(p.y) * w_ + p.x, static_cast<std::size_t>(w_));

        if (texture_ != pixels && stale_source < 0) stale_source = static_cast<long>(frame.number);
        if (screen_ != reference_ && stale < 0) {
            stale = static_cast<long>(frame.number);
            for (std::size_t i = 0; i < screen_.size(); ++i)
                if (screen_[i] != reference_[i]) {
                    stale_x = static_cast<int>(i % static_cast<std::size_t>(w_));
                    stale_y = static_cast<int>(i / static_cast<std::size_t>(w_));
                    break;
                }
        }
    }

    std::string name() const
    {
        const char* m = mode_ == ScaleMode::sharp ? "sharp" : mode_ == ScaleMode::nearest ? "nearest" : "smooth";
        return std::to_string(w_) + "x" + std::to_string(h_) + " " + m;
    }

    long stale = -1, stale_source = -1;   // the first frame that differed, -1 none
    int stale_x = 0, stale_y = 0;
    long frames = 0;
    long long sent = 0;   // output pixels sent to the screen

private:
    int w_, h_;
    ScaleMode mode_;
    DamageRenderer renderer_;
    Scaler scaler_;
    std::vector<std::uint32_t> buffer_, screen_, texture_, reference_;
};

// Window sizes with bars on either side, blended seams, whole multiples and a downscale of text mode.
std::vector<std::unique_ptr<CheckedScreen>> screens()
{
    std::vector<std::unique_ptr<CheckedScreen>> s;
    s.push_back(std::make_unique<CheckedScreen>(720, 560, ScaleMode::sharp));
    s.push_back(std::make_unique<CheckedScreen>(640, 480, ScaleMode::sharp));
    s.push_back(std::make_unique<CheckedScreen>(560, 400, ScaleMode::nearest));
    s.push_back(std::make_unique<CheckedScreen>(400, 300, ScaleMode::smooth));
    return s;
}

// Shows a frame on every screen.
void show_all(const std::vector<std::unique_ptr<CheckedScreen>>& all, const DisplayFrame& frame)
{
    static std::vector<std::uint32_t> pixels;
    int w, h;
    render_frame(frame, pixels, w, h);
    for (const auto& s : all) s->show(frame, pixels, w, h);
}

void expect_no_stale_pixel(const std::vector<std::unique_ptr<CheckedScreen>>& all)
{
    for (const auto& s : all) {
        EXPECT_EQ(s->stale, -1) << s->name() << ": first differs at frame " << s->stale << ", pixel " << s->stale_x << ","
                                << s->stale_y;
        EXPECT_EQ(s->stale_source, -1) << s->name() << ": the source picture first differs at frame " << s->stale_source;
    }
}

// A headless host that hands each displayed frame on.
class ShowingBackend : public HeadlessHost {
public:
    explicit ShowingBackend(std::function<void(const DisplayFrame&)> show) : show_(std::move(show)) {}
    Ticks now() override { return now_; }
    void sleep_until(Ticks t) override
    {
        if (t > now_) now_ = t;
    }
    bool wants_frames() const override { return true; }
    void display(const DisplayFrame& frame) override { show_(frame); }

private:
    std::function<void(const DisplayFrame&)> show_;
    Ticks now_ = 0;
};

// The module as the program extracts it: the tail of the built program from 1080 bytes before its
// "M.K." tag, behind module_offset bytes of program.
std::vector<unsigned char> program_file()
{
    const std::vector<unsigned char> exe = read_file_bytes(dist_dir() + "/ZENOLITH.EXE");
    const std::string tag = "M.K.";
    for (std::size_t at = exe.size() - tag.size(); at >= 1080; --at)
        if (std::equal(tag.begin(), tag.end(), exe.begin() + static_cast<std::ptrdiff_t>(at))) {
            std::vector<unsigned char> file(module_offset(), 0x90);
            file.insert(file.end(), exe.begin() + static_cast<std::ptrdiff_t>(at - 1080), exe.end());
            return file;
        }
    return {};
}

// Runs the program headless through the title, the credits and 300 frames of the demo loop (both
// modes, the mode switches, the fades), each displayed frame to show; its exit code.
int run_program(std::function<void(const DisplayFrame&)> show)
{
    TempDir dir;
    const std::vector<unsigned char> exe = program_file();
    if (exe.empty()) return -1;
    write_file_bytes(dir.file("ZENOLITH.EXE"), exe);
    std::filesystem::copy_file(dist_dir() + "/ZENOLITH.DAT", dir.file("ZENOLITH.DAT"));
    InDirectory in(dir.path());
    setenv("COMSPEC", "", 1);   // nothing run at the end
    trace_close();
    host_settings = HostSettings{};
    host_settings.headless = true;
    std::string error;
    if (!parse_keys("700f=esc", host_settings.keys, error)) return -1;   // 300 frames into the demo loop
    host_settings.clock = TimeOfDay{12, 0, 0, 0};
    platform_start(host_settings, std::make_unique<ShowingBackend>(std::move(show)));
    int code = -1;
    try {
        program_entry();
    } catch (const ProgramExit& end) {
        code = end.code;
    }
    platform_stop_sound();
    clock_display_final_frame();
    set_host(make_headless_host());
    unsetenv("COMSPEC");
    return code;
}

TEST(DamageRender, AWholeRunLooksAsIfEachFrameWereDrawnWhole)
{
    const auto all = screens();
    long text_frames = 0;
    EXPECT_EQ(run_program([&](const DisplayFrame& frame) {
                  if (frame.mode != 0x13) ++text_frames;
                  show_all(all, frame);
              }),
              0);
    EXPECT_GT(text_frames, 300) << "the title and the credits";
    EXPECT_GT(all[0]->frames - text_frames, 400) << "the graphics part";
    expect_no_stale_pixel(all);
    // Far less than every pixel of every frame reached the screen.
    const CheckedScreen& first = *all[0];
    EXPECT_LT(first.sent, first.frames * 720LL * 560 / 4);
}

// Made-up frames: what the run above hardly shows.
TEST(DamageRender, BlinkCursorAndSingleColourRegisters)
{
    auto all = screens();
    auto frame = std::make_unique<DisplayFrame>();
    DisplayFrame& f = *frame;
    f.mode = 3;
    for (int i = 0; i < 768; ++i) f.dac[i] = static_cast<std::uint8_t>((i * 11) & 63);
    for (int i = 0; i < 2000; ++i) {
        f.text[2 * i] = static_cast<std::uint8_t>('A' + i % 26);
        f.text[2 * i + 1] = static_cast<std::uint8_t>(i % 7 == 0 ? 0x9e : 0x17);   // some blink
    }
    f.cursor_start = 14;
    f.cursor_end = 15;
    f.cursor_row = 3;
    f.cursor_column = 10;
    struct Step {
        std::uint32_t number;
        const char* what;
        void (*change)(DisplayFrame&);
    } steps[] = {
        {1, "first", [](DisplayFrame&) {}},
        {2, "nothing", [](DisplayFrame&) {}},
        {8, "cursor off", [](DisplayFrame&) {}},
        {16, "cursor on, blink off", [](DisplayFrame&) {}},
        {17, "cursor moves", [](DisplayFrame& g) { g.cursor_column = 79, g.cursor_row = 24; }},
        {18, "cursor shape", [](DisplayFrame& g) { g.cursor_start = 3, g.cursor_end = 5; }},
        {19, "cursor hidden", [](DisplayFrame& g) { g.cursor_start = 0x20; }},
        {20, "a cell", [](DisplayFrame& g) { g.text[2 * 1000] = 0xdb; }},
        {21, "a line-graphics cell", [](DisplayFrame& g) { g.text[2 * 1001] = 0xc4; }},
        {32, "blink on", [](DisplayFrame&) {}},
        {33, "a text colour", [](DisplayFrame& g) { g.dac[3 * 7] ^= 0x3f; }},
        {34, "a register text does not use", [](DisplayFrame& g) { g.dac[3 * 200] ^= 0x3f; }},
        {35, "graphics", [](DisplayFrame& g) {
             g.mode = 0x13;
             for (int i = 0; i < 64000; ++i) g.graphics[i] = static_cast<std::uint8_t>(i % 320 / 10 + i / 3200);
         }},
        {36, "one register", [](DisplayFrame& g) { g.dac[3 * 20 + 1] ^= 0x3f; }},
        {37, "pixels at the corners", [](DisplayFrame& g) { g.graphics[0] = 255, g.graphics[319] = 254, g.graphics[63999] = 1, g.graphics[63680] = 2; }},
        {38, "pixels far apart on a row", [](DisplayFrame& g) { g.graphics[100 * 320 + 3] = 9, g.graphics[100 * 320 + 300] = 9; }},
        {39, "a fade", [](DisplayFrame& g) { for (auto& c : g.dac) c = static_cast<std::uint8_t>(c / 2); }},
        {40, "a scrolled band", [](DisplayFrame& g) { std::memmove(g.graphics + 191 * 320, g.graphics + 191 * 320 + 1, 8 * 320 - 1); }},
        {41, "back to text", [](DisplayFrame& g) { g.mode = 3; }},
    };
    for (const Step& s : steps) {
        f.number = s.number;
        s.change(f);
        show_all(all, f);
        for (const auto& screen : all)
            ASSERT_EQ(screen->stale, -1) << screen->name() << " after " << s.what << ", pixel " << screen->stale_x << ","
                                         << screen->stale_y;
        expect_no_stale_pixel(all);
    }
}

TEST(DamageRender, NothingChangedSendsNothingAndAResizeSendsAll)
{
    auto frame = std::make_unique<DisplayFrame>();
    frame->mode = 0x13;
    frame->dac[3] = 63;
    frame->graphics[5] = 1;
    DamageRenderer renderer;
    std::vector<std::uint32_t> out(400 * 300);
    renderer.configure(400, 300, ScaleMode::sharp);
    ASSERT_EQ(renderer.update(*frame, out.data(), 400).size(), 1u);
    EXPECT_TRUE(renderer.update(*frame, out.data(), 400).empty()) << "the same frame again";
    frame->number = 16;   // a new blink phase means nothing in graphics mode
    EXPECT_TRUE(renderer.update(*frame, out.data(), 400).empty());
    frame->graphics[6] = 1;
    const auto& one = renderer.update(*frame, out.data(), 400);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_LE(one[0].w * one[0].h, 4 * 4) << "one pixel, 1.25 times as wide, with its seams";
    renderer.invalidate();
    const auto& all = renderer.update(*frame, out.data(), 400);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].w * all[0].h, 400 * 300);
}

} // namespace

// SDL's video start leaves an allocation of libdbus's own behind (libdbus is never shut down).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so"; }

namespace {

#if ZENOLITH_XSHM
// ---- The window's own picture on an X server (shared memory), read back from the server --------

// A window on a virtual X server showing frames through the shared image, as the window does; after
// each frame what the server shows is read back and compared with the frame drawn whole.
class ServerScreen {
public:
    ServerScreen(const std::string& display, X11ShmWindow::ReadWord word = X11ShmWindow::ReadWord::best)
    {
        setenv("DISPLAY", display.c_str(), 1);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        window_ = SDL_CreateWindow("test", 0, 0, w_, h_, SDL_WINDOW_SHOWN);
        if (!window_) return;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
        sdl_display_ = info.info.x11.display;
        xwindow_ = info.info.x11.window;
        picture = X11ShmWindow::open(window_, word);
        readback_ = XOpenDisplay(display.c_str());
    }
    ~ServerScreen()
    {
        picture.reset();
        if (readback_) XCloseDisplay(readback_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        unsetenv("DISPLAY");
    }

    bool usable() const { return picture && readback_; }

    // A new window size and scale mode from the next frame on.
    void resize(int w, int h, ScaleMode mode)
    {
        w_ = w;
        h_ = h;
        mode_ = mode;
        SDL_SetWindowSize(window_, w, h);
        XSync(sdl_display_, False);
        SDL_PumpEvents();
    }

    // Something else drew over the window: then only the repaint (send_all) brings it back.
    void scribble_and_repaint()
    {
        if (stale >= 0) return;
        XSetForeground(readback_, DefaultGC(readback_, DefaultScreen(readback_)), 0x00ff00);
        XFillRectangle(readback_, xwindow_, DefaultGC(readback_, DefaultScreen(readback_)), 10, 10, 200, 100);
        XSync(readback_, False);
        picture->send_all();
        compare(last_number_);
    }

    void show(const DisplayFrame& frame, const std::vector<std::uint32_t>& pixels, int sw, int sh)
    {
        if (stale >= 0) return;
        ++frames;
        last_number_ = frame.number;
        const PictureRect p = fit_4_3(w_, h_);
        reference_.assign(static_cast<std::size_t>(w_) * h_, 0);
        scaler_.configure(sw, sh, p.w, p.h, mode_);
        scaler_.scale(pixels.data(), reference_.data() + static_cast<std::size_t>(p.y) * w_ + p.x, static_cast<std::size_t>(w_));
        if (!picture->present(renderer_, frame, w_, h_, mode_)) {
            stale = frame.number;
            why = "the frame was skipped";
            return;
        }
        compare(frame.number);
    }

    std::unique_ptr<X11ShmWindow> picture;
    long stale = -1;   // the first frame the server showed otherwise
    std::string why;
    long frames = 0;

private:
    void compare(long number)
    {
        // The server has read the image when it says so; then the read-back comes after it.
        if (!picture->wait_until_read(5000)) {
            stale = number;
            why = "the server did not answer";
            return;
        }
        // The image written at once, as the next frame would write it: had the word come early,
        // the server would copy these pixels. Put back after the read-back.
        std::size_t pitch = 0;
        bool fresh = false;
        std::uint32_t* pixels = picture->begin(w_, h_, pitch, fresh);
        if (!pixels || fresh) {
            stale = number;
            why = "no image after the word";
            return;
        }
        const std::size_t size = pitch * static_cast<std::size_t>(h_);
        kept_.assign(pixels, pixels + size);
        std::fill_n(pixels, size, 0x00ff00ffu);
        XImage* image = XGetImage(readback_, xwindow_, 0, 0, static_cast<unsigned>(w_), static_cast<unsigned>(h_), AllPlanes, ZPixmap);
        std::copy(kept_.begin(), kept_.end(), pixels);
        if (!image || image->bits_per_pixel != 32) {
            if (image) XDestroyImage(image);
            stale = number;
            why = "no read-back";
            return;
        }
        for (int y = 0; y < h_ && stale < 0; ++y)
            for (int x = 0; x < w_; ++x) {
                std::uint32_t shown;   // 32-bit pixels, as the shared image has them
                std::memcpy(&shown, image->data + static_cast<std::size_t>(y) * image->bytes_per_line + 4 * x, 4);
                if ((shown & 0xffffff) != reference_[static_cast<std::size_t>(y) * w_ + x]) {
                    stale = number;
                    why = std::to_string(w_) + "x" + std::to_string(h_) + ", pixel " + std::to_string(x) + "," + std::to_string(y);
                    break;
                }
            }
        XDestroyImage(image);
    }

    int w_ = 720, h_ = 560;
    ScaleMode mode_ = ScaleMode::sharp;
    SDL_Window* window_ = nullptr;
    Display* sdl_display_ = nullptr;
    Display* readback_ = nullptr;
    Window xwindow_ = 0;
    long last_number_ = 0;
    DamageRenderer renderer_;
    Scaler scaler_;
    std::vector<std::uint32_t> reference_, kept_;
};

// The server's word that it read the image, both ways: were it believed too early, the next frame
// would be written into the image while the server still copies it.
class DamageRenderOnAnXServer : public testing::TestWithParam<X11ShmWindow::ReadWord> {};

TEST_P(DamageRenderOnAnXServer, AWholeRunShowsEachFrameAsIfDrawnWhole)
{
    const VirtualDisplay x("1024x768x24");
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb (Debian package xvfb)";
    ServerScreen screen(x.display(), GetParam());
    ASSERT_TRUE(screen.usable()) << "no shared image on a local 24-bit X server";
#if defined(__x86_64__) || defined(__i386__)
    // Xvfb has pixmaps in shared memory.
    EXPECT_EQ(screen.picture->word_by_pixel(), GetParam() == X11ShmWindow::ReadWord::best);
#endif
    long n = 0;
    std::vector<std::uint32_t> pixels;
    EXPECT_EQ(run_program([&](const DisplayFrame& frame) {
                  // Sizes and modes change along the run; the window is painted over once.
                  if (n == 250) screen.resize(640, 480, ScaleMode::sharp);
                  if (n == 500) screen.resize(1000, 700, ScaleMode::smooth);
                  if (n == 800) screen.resize(800, 600, ScaleMode::nearest);
                  int w, h;
                  render_frame(frame, pixels, w, h);
                  screen.show(frame, pixels, w, h);
                  if (n == 900) screen.scribble_and_repaint();
                  ++n;
              }),
              0);
    EXPECT_GT(screen.frames, 900);
    EXPECT_EQ(screen.stale, -1) << "first differs at frame " << screen.stale << ": " << screen.why;
}

INSTANTIATE_TEST_SUITE_P(ReadWords, DamageRenderOnAnXServer,
                         testing::Values(X11ShmWindow::ReadWord::best, X11ShmWindow::ReadWord::completion_events),
                         [](const testing::TestParamInfo<X11ShmWindow::ReadWord>& info) {
                             return info.param == X11ShmWindow::ReadWord::best ? "PixelWhereItCan" : "CompletionEvents";
                         });

TEST(DamageRenderOnAnXServerOfAnotherDepth, NoSharedImage)
{
    // 16-bit pixels: the window takes SDL's surface instead (which converts).
    const VirtualDisplay x("640x480x16");
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb (Debian package xvfb)";
    ServerScreen screen(x.display());
    EXPECT_FALSE(screen.picture);
}
#endif

#if ZENOLITH_WAYLAND
// ---- The window's own picture on a Wayland compositor, read back from the compositor's output --

// A full-screen SDL window on the compositor with our own picture on it, as the window has it;
// frames through the picture, and what the output shows read back and compared with the frame
// drawn whole.
class CompositorScreen {
public:
    explicit CompositorScreen(const NestedCompositor& compositor) : compositor_(compositor), client_(compositor)
    {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        SDL_ShowCursor(SDL_DISABLE);   // the compositor draws the pointer into its output
        {
            const WaylandWindowWithoutGl without_gl;
            window_ = SDL_CreateWindow("test", 0, 0, 640, 480, SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_ALLOW_HIGHDPI);
        }
        if (!window_) return;
        picture = WaylandShmWindow::open(window_);
        if (!picture) return;
        full_screen(true);
        // The compositor draws its pointer into the output until SDL, given the pointer, hides it.
        for (int i = 0; i < 200 && SDL_GetMouseFocus() != window_; ++i) {
            SDL_PumpEvents();
            SDL_Delay(10);
        }
    }
    ~CompositorScreen()
    {
        picture.reset();
        if (window_) SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool usable() const { return picture && w_ == compositor_.width() && h_ == compositor_.height(); }

    // Full screen on or off: SDL takes the compositor's answer, and the picture the new size (as
    // the window does on SDL's size event), drawn with the last frame.
    void full_screen(bool on)
    {
        if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return;
        for (int i = 0; i < 200; ++i) {
            SDL_PumpEvents();
            SDL_GetWindowSizeInPixels(window_, &w_, &h_);
            if ((w_ == compositor_.width() && h_ == compositor_.height()) == on) break;
            SDL_Delay(10);
        }
        picture->resized(renderer_, last_ ? last_.get() : nullptr, w_, h_, ScaleMode::sharp);
    }

    // The frame through the picture (once the compositor asks for one); when checked, what the
    // output shows then.
    void show(const DisplayFrame& frame, const std::vector<std::uint32_t>& pixels, int sw, int sh, bool check)
    {
        if (stale >= 0) return;
        if (!picture->present(renderer_, frame, w_, h_, ScaleMode::sharp) &&
            (!picture->wait_until_shown(5000) || !picture->present(renderer_, frame, w_, h_, ScaleMode::sharp))) {
            fail(frame.number, "the compositor asked for no frame");
            return;
        }
        if (!last_) last_ = std::make_unique<DisplayFrame>();
        *last_ = frame;
        if (!check) return;
        ++checked;
        if (!picture->wait_until_shown(5000)) {
            fail(frame.number, "the compositor did not show the frame");
            return;
        }
        const PictureRect p = fit_4_3(w_, h_);
        reference_.assign(static_cast<std::size_t>(w_) * h_, 0);
        scaler_.configure(sw, sh, p.w, p.h, ScaleMode::sharp);
        scaler_.scale(pixels.data(), reference_.data() + static_cast<std::size_t>(p.y) * w_ + p.x, static_cast<std::size_t>(w_));
        // The compositor has drawn the frame when it asks for the next; its X server may take its
        // picture a moment later. Nothing changes meanwhile: what still differs then is wrong.
        std::vector<std::uint32_t> shown;
        for (int attempt = 0; attempt < 50 && (shown = compositor_.screen()) != reference_; ++attempt) SDL_Delay(10);
        if (shown.size() != reference_.size()) {
            fail(frame.number, "no read-back");
            return;
        }
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (shown[i] != reference_[i]) {
                fail(frame.number, "pixel " + std::to_string(i % static_cast<std::size_t>(w_)) + "," +
                                       std::to_string(i / static_cast<std::size_t>(w_)));
                return;
            }
    }

    std::unique_ptr<WaylandShmWindow> picture;
    long stale = -1;   // the first frame the output showed otherwise
    std::string why;
    long checked = 0;

private:
    void fail(long number, const std::string& what)
    {
        stale = number;
        why = what;
    }

    const NestedCompositor& compositor_;
    NestedCompositor::AsClient client_;
    SDL_Window* window_ = nullptr;
    int w_ = 0, h_ = 0;
    std::unique_ptr<DisplayFrame> last_;
    DamageRenderer renderer_;
    Scaler scaler_;
    std::vector<std::uint32_t> reference_;
};

TEST(DamageRenderOnAWaylandCompositor, AWholeRunShowsTheFramesAsIfDrawnWhole)
{
    // An output that is not 4:3: bars on either side.
    const NestedCompositor compositor(1000, 700);
    if (compositor.name().empty()) GTEST_SKIP() << "no weston nested in Xvfb (Debian packages weston, xvfb)";
    CompositorScreen screen(compositor);
    ASSERT_TRUE(screen.usable()) << "no picture of our own in full screen on the compositor";
    // Every third frame goes to the compositor (the frames between are skipped, as while a commit
    // is in flight); of those, every one in full screen is read back. Windowed for a while.
    long n = 0, text = 0, graphics = 0;
    std::vector<std::uint32_t> pixels;
    EXPECT_EQ(run_program([&](const DisplayFrame& frame) {
                  if (n == 600) screen.full_screen(false);
                  if (n == 660) screen.full_screen(true);
                  if (n % 3 == 0) {
                      int w, h;
                      render_frame(frame, pixels, w, h);
                      const bool full = n < 600 || n >= 660;
                      screen.show(frame, pixels, w, h, full);
                      if (full) ++(frame.mode == 0x13 ? graphics : text);
                  }
                  ++n;
              }),
              0);
    EXPECT_GT(text, 100) << "the title and the credits";
    EXPECT_GT(graphics, 100) << "the title picture, its fades and the demo loop";
    EXPECT_EQ(screen.stale, -1) << "first differs at frame " << screen.stale << ": " << screen.why;
}
#endif

} // namespace
