// Palette capture and the fades between black and a saved palette.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "graphics/display.h"
#include "graphics/palette.h"
#include "platform/machine/devices/vga.h"
#include "tests/support/virtual_pc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One traced event of a fade: a block write of the registers or a delay.
struct FadeEvent {
    std::string ev;
    Bytes rgb;  // dac: the registers written
    int ms = 0; // delay
};

Bytes from_hex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes dac() { return Bytes(vga.dac, vga.dac + 768); }

// A palette with every component value 0..63 in registers 0..63, and a spread of colours above.
void fill_source(Palette& p)
{
    for (int k = 0; k < 768; ++k) p[k] = static_cast<std::uint8_t>(k < 64 ? k : (k * 29 + 5) % 64);
}

// Nearest whole number of c * i / 24, halves up.
int halves_up(int c, int i) { return (2 * c * i + 24) / 48; }
bool is_half(int c, int i) { return (2 * c * i) % 48 == 24; }

// The values a component of 63 passes through on a fade in.
constexpr int full_component[25] = {0,  3,  5,  8,  11, 13, 16, 18, 21, 24, 26, 29, 32,
                                    34, 37, 39, 42, 45, 47, 50, 53, 55, 58, 60, 63};

enum class Fade { in, out, black_out };

struct FadeCase {
    const char* name;
    Fade fade;
    bool pauses;
};

const FadeCase fade_cases[] = {
    {"fade in", Fade::in, true},
    {"fade out", Fade::out, true},
    {"black out", Fade::black_out, false},
};

class FadeTest : public VirtualPcTest {
protected:
    void run(const FadeCase& c, const Palette& source)
    {
        if (c.fade == Fade::black_out)
            black_out_palette(source);
        else
            fade_palette(source, c.fade == Fade::out);
    }

    // The case run on a fresh machine, and the palette writes and waits it traced.
    std::vector<FadeEvent> traced_run(const FadeCase& c, const Palette& source)
    {
        reset();
        start_trace();
        run(c, source);
        return fade_events();
    }

    std::vector<FadeEvent> fade_events()
    {
        static const std::regex ev_re("\"ev\": *\"([a-z_]+)\"");
        static const std::regex rgb_re("\"rgb\": *\"([0-9a-fA-F]*)\"");
        static const std::regex ms_re("\"ms\": *([0-9]+)");
        std::vector<FadeEvent> events;
        for (const std::string& line : trace_lines()) {
            std::smatch m;
            if (!std::regex_search(line, m, ev_re)) continue;
            FadeEvent e;
            e.ev = m[1];
            if (e.ev == "dac") {
                if (std::regex_search(line, m, rgb_re)) e.rgb = from_hex(m[1]);
            } else if (e.ev == "delay") {
                if (std::regex_search(line, m, ms_re)) e.ms = std::stoi(m[1]);
            } else {
                continue;
            }
            events.push_back(e);
        }
        return events;
    }

    // The 768 bytes sent by each of the block writes.
    std::vector<Bytes> steps(const std::vector<FadeEvent>& events)
    {
        std::vector<Bytes> out;
        for (const FadeEvent& e : events)
            if (e.ev == "dac") out.push_back(e.rgb);
        return out;
    }
};

TEST_F(FadeTest, GetPaletteReadsAllRegisters)
{
    for (int k = 0; k < 768; ++k) vga.dac[k] = static_cast<std::uint8_t>((k * 7 + 1) % 64);
    Palette p;
    std::memset(p, 0xff, sizeof p);
    get_palette(p);
    EXPECT_EQ(Bytes(p, p + 768), dac());
}

// Every step of every fade scales all components, halves up; where the factor i / 24 is not
// exact in floating point a half may come out one lower.
TEST_F(FadeTest, StepsScaleEveryComponent)
{
    Palette source;
    fill_source(source);
    for (const FadeCase& c : fade_cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> sent = steps(traced_run(c, source));
        ASSERT_EQ(sent.size(), 25u);
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(sent[i].size(), 768u);
            const int factor = c.fade == Fade::in ? i : 24 - i;
            for (int k = 0; k < 768; ++k) {
                const int want = halves_up(source[k], factor);
                const int got = sent[i][k];
                if (factor % 3 != 0 && is_half(source[k], factor))
                    EXPECT_TRUE(got == want || got == want - 1) << "step " << i << " byte " << k << ": " << got;
                else
                    EXPECT_EQ(got, want) << "step " << i << " byte " << k;
            }
        }
    }
}

TEST_F(FadeTest, FullComponentFollowsItsTable)
{
    Palette source;
    std::memset(source, 0, sizeof source);
    source[0] = 63;
    source[1] = 1;
    for (const FadeCase& c : fade_cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> sent = steps(traced_run(c, source));
        ASSERT_EQ(sent.size(), 25u);
        for (int i = 0; i < 25; ++i) {
            const int factor = c.fade == Fade::in ? i : 24 - i;
            // 63 x 4 / 24 and 63 x 20 / 24 are halves with an inexact factor.
            if (factor == 4 || factor == 20)
                EXPECT_TRUE(sent[i][0] == full_component[factor] || sent[i][0] == full_component[factor] - 1);
            else
                EXPECT_EQ(sent[i][0], full_component[factor]) << "step " << i;
            for (int k = 2; k < 768; ++k) ASSERT_EQ(sent[i][k], 0) << "step " << i << " byte " << k;
        }
        EXPECT_EQ(sent[12][0], 32);
        EXPECT_EQ(sent[12][1], 1);
    }
}

// A fade leaves the registers black or exactly the source, and never writes the source.
TEST_F(FadeTest, EndStateAndSourceUnchanged)
{
    Palette source;
    fill_source(source);
    Bytes copy(source, source + 768);
    for (const FadeCase& c : fade_cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 768; ++k) vga.dac[k] = static_cast<std::uint8_t>(k % 17);
        run(c, source);
        EXPECT_EQ(dac(), c.fade == Fade::in ? copy : Bytes(768, 0));
        EXPECT_EQ(Bytes(source, source + 768), copy);
    }
}

// Each step of fade_palette is followed by an 80 ms wait, the last one included;
// black_out_palette does not wait.
TEST_F(FadeTest, PausesAfterEveryStepOfTimedFadesOnly)
{
    Palette source;
    fill_source(source);
    for (const FadeCase& c : fade_cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FadeEvent> events = traced_run(c, source);
        ASSERT_EQ(events.size(), c.pauses ? 50u : 25u);
        for (std::size_t n = 0; n < events.size(); ++n) {
            const bool delay_here = c.pauses && n % 2 == 1;
            EXPECT_EQ(events[n].ev, delay_here ? "delay" : "dac") << "event " << n;
            if (delay_here) {
                EXPECT_EQ(events[n].ms, 80) << "event " << n;
            }
        }
    }
}

// Captured colours fade out with no jump at the start, and a black-out followed by a fade in
// from the same buffer brings them back exactly.
TEST_F(FadeTest, CapturedColoursRoundTrip)
{
    set_video_mode(0x13);
    Palette work;
    get_palette(work);
    const Bytes on_screen = dac();

    start_trace();
    fade_palette(work, true);
    std::vector<Bytes> sent = steps(fade_events());
    ASSERT_EQ(sent.size(), 25u);
    EXPECT_EQ(sent.front(), on_screen);

    reset();
    std::memcpy(vga.dac, on_screen.data(), 768);
    get_palette(work);
    black_out_palette(work);
    EXPECT_EQ(dac(), Bytes(768, 0));
    fade_palette(work, false);
    EXPECT_EQ(dac(), on_screen);
}

} // namespace
