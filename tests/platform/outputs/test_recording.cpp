// Recording through ffmpeg: one file across the mode switches, 70.086 frames a second, its sound
// in step with the picture, its frames the displayed frames. Skipped where ffmpeg is missing.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/render/frame_render.h"
#include "platform/render/scaler.h"
#include "platform/outputs/recorder.h"
#include "tests/support/run_intro.h"
#include "tests/support/virtual_pc.h"

namespace {

std::string command_output(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// ffprobe's key=value lines of each stream, in order.
std::vector<std::map<std::string, std::string>> probe_streams(const std::string& file)
{
    const std::string text = command_output("ffprobe -v error -count_packets -show_entries "
                                            "stream=codec_type,codec_name,width,height,sample_aspect_ratio,display_aspect_ratio,"
                                            "avg_frame_rate,sample_rate,profile,pix_fmt,color_space,color_range,"
                                            "channels,nb_read_packets -of default '" + file + "'");
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == "[STREAM]") streams.emplace_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos && !streams.empty()) streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return streams;
}

double rate(const std::string& fraction)
{
    const auto slash = fraction.find('/');
    if (slash == std::string::npos) return NAN;
    return std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

// The sound track decoded to unsigned 8-bit samples.
std::vector<unsigned char> decoded_sound(const std::string& file, const std::string& dir)
{
    const std::string raw = dir + "/sound.u8";
    command_output("ffmpeg -v error -y -i '" + file + "' -map 0:a -f u8 -ac 1 '" + raw + "'");
    return read_file_bytes(raw);
}

// Frame index (from 0) of the video decoded to RGB.
std::vector<unsigned char> decoded_frame(const std::string& file, int index, const std::string& dir)
{
    const std::string raw = dir + "/frame.rgb";
    command_output("ffmpeg -v error -y -i '" + file + "' -map 0:v -vf 'select=eq(n\\," + std::to_string(index) +
                   ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'");
    return read_file_bytes(raw);
}

// A PNG as RGB bytes (empty when it cannot be read).
std::vector<unsigned char> png_rgb(const std::string& png, int& w, int& h)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    const bool ok = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!ok) rgb.clear();
    return rgb;
}

// A captured frame's PNG as the recording shows it, as RGB bytes: 720x400, text mode as it is,
// mode 0x13 with each row twice and each dot the pixel under its centre (4 pixels to 9 dots).
std::vector<unsigned char> capture_as_recorded(const std::string& png)
{
    int w = 0, h = 0;
    const std::vector<unsigned char> rgb = png_rgb(png, w, h);
    if (rgb.empty() || h == 0 || record_height % h != 0) return {};
    std::vector<unsigned char> bytes(static_cast<std::size_t>(record_width) * record_height * 3);
    for (int y = 0; y < record_height; ++y)
        for (int x = 0; x < record_width; ++x) {
            const int sx = (2 * x + 1) * w / (2 * record_width), sy = y * h / record_height;
            std::memcpy(&bytes[3 * (static_cast<std::size_t>(y) * record_width + x)],
                        &rgb[3 * (static_cast<std::size_t>(sy) * w + sx)], 3);
        }
    return bytes;
}

std::uint64_t samples_for(std::uint64_t frames) { return frames * 9039000 / 70086; }

using Entries = std::map<std::string, std::string>;

// The video stream's and the audio stream's entries of a file with one of each (empty otherwise).
std::pair<Entries, Entries> video_and_audio(const std::string& file)
{
    const auto streams = probe_streams(file);
    if (streams.size() != 2) return {};
    auto video = streams[0], audio = streams[1];
    if (video["codec_type"] != "video") std::swap(video, audio);
    return {video, audio};
}

// A headless run recorded into dir/name with Escape 150 frames into the demo loop (which begins at
// displayed frame loop), the picked frames captured into dir/frames.
struct RecordedRun {
    IntroRun run;
    std::string file, capture;
    std::size_t displayed = 0;   // frames
};
RecordedRun record_run(const TempDir& dir, const std::string& name, int loop, const std::vector<int>& picked)
{
    RecordedRun r;
    r.file = dir.file(name);
    r.capture = dir.file("frames");
    std::filesystem::create_directory(r.capture);
    std::string frames;
    for (const int f : picked) {
        if (!frames.empty()) frames += ',';
        frames += std::to_string(f);
    }
    r.run = run_intro(dir.path(), {{"ZENOLITH_KEYS", std::to_string(loop + 150) + "f=esc"},
                                   {"ZENOLITH_RECORD", r.file},
                                   {"ZENOLITH_CAPTURE", r.capture},
                                   {"ZENOLITH_FRAMES", frames}});
    r.displayed = trace_events(r.run, "frame").size();
    return r;
}

// Where the demo loop begins in a headless run.
int demo_loop_start()
{
    TempDir dir;
    return first_demo_frame(run_intro(dir.path(), {{"ZENOLITH_KEYS", "3000f=esc"}}));
}

class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

TEST_F(Recording, AWholeHeadlessRunIsOneFileOfItsDisplayedFrames)
{
    const int loop = demo_loop_start();
    ASSERT_GT(loop, 0);
    // Text mode (title), the loop's first frames and later ones in graphics mode.
    const std::vector<int> picked = {1, 40, loop, loop + 1, loop + 120};

    struct Case {
        const char* name;
        const char* audio_codec;
        bool exact_rate;
    } cases[] = {{"run.mkv", "flac", false}, {"run.mov", "pcm_u8", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto [run, file, capture, displayed] = record_run(dir, c.name, loop, picked);
        ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
        ASSERT_GT(displayed, static_cast<std::size_t>(loop + 150));
        EXPECT_NE(run.stderr_text.find("Recorded " + file), std::string::npos) << run.stderr_text;

        auto [video, audio] = video_and_audio(file);
        ASSERT_EQ(video["codec_type"], "video") << "one video and one audio stream";
        EXPECT_EQ(video["width"], std::to_string(record_width));
        EXPECT_EQ(video["height"], std::to_string(record_height));
        EXPECT_EQ(video["display_aspect_ratio"], "4:3") << "shown as the monitor shows it";
        EXPECT_EQ(video["sample_aspect_ratio"], "20:27");
        if (c.exact_rate)
            EXPECT_EQ(video["avg_frame_rate"], "35043/500") << "70086/1000 exactly";
        else
            EXPECT_NEAR(rate(video["avg_frame_rate"]), 70.086, 1e-4) << video["avg_frame_rate"];
        EXPECT_EQ(video["nb_read_packets"], std::to_string(displayed)) << "a video frame for each displayed frame";
        EXPECT_EQ(audio["codec_type"], "audio");
        EXPECT_EQ(audio["codec_name"], c.audio_codec);
        EXPECT_EQ(audio["sample_rate"], "9039");
        EXPECT_EQ(audio["channels"], "1");
        EXPECT_EQ(decoded_sound(file, dir.path()).size(), samples_for(displayed)) << "the sound lasts as the picture";

        for (const int f : picked) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%06d.png", f);
            const std::vector<unsigned char> want = capture_as_recorded(capture + name);
            ASSERT_EQ(want.size(), static_cast<std::size_t>(record_width * record_height * 3)) << f;
            const std::vector<unsigned char> got = decoded_frame(file, f - 1, dir.path());
            ASSERT_EQ(got.size(), want.size()) << "frame " << f;
            EXPECT_TRUE(got == want) << "frame " << f << " is not the displayed frame";
        }
    }
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> mp4_boxes(const std::string& file)
{
    const std::vector<unsigned char> bytes = read_file_bytes(file);
    std::vector<std::string> boxes;
    std::uint64_t at = 0;
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | bytes[at + i];
        boxes.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | bytes[at + i];
        }
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

// Luma (BT.709, 0..255) of RGB.
double luma(int r, int g, int b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
double luma(std::uint32_t p) { return luma(p >> 16 & 0xff, p >> 8 & 0xff, p & 0xff); }

// How far a decoded RGB frame's luma is from each of two pictures (0x00RRGGBB), on average over the
// pixels where the two differ by more than the coding's error: which of the two it shows.
std::pair<double, double> luma_distances(const std::vector<unsigned char>& rgb, const std::vector<std::uint32_t>& a,
                                         const std::vector<std::uint32_t>& b)
{
    double to_a = 0, to_b = 0;
    std::size_t n = 0;
    if (rgb.size() != a.size() * 3 || a.size() != b.size()) return {255, 255};
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::abs(luma(a[i]) - luma(b[i])) < 8) continue;
        const double y = luma(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        to_a += std::abs(y - luma(a[i]));
        to_b += std::abs(y - luma(b[i]));
        ++n;
    }
    return n ? std::pair{to_a / n, to_b / n} : std::pair{0.0, 0.0};
}

// The mean difference of a channel (0..255) between a decoded RGB frame and 0x00RRGGBB pixels,
// inside areas of one colour (a pixel whose 7x7 square is all that colour), where the lossy coding
// has least to do: the colours themselves.
double flat_colour_difference(const std::vector<unsigned char>& rgb, const std::vector<std::uint32_t>& pixels, int w, int h)
{
    if (rgb.size() != pixels.size() * 3 || pixels.empty()) return 255;
    double sum = 0;
    std::size_t n = 0;
    for (int y = 3; y + 3 < h; ++y)
        for (int x = 3; x + 3 < w; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * w + x];
            bool flat = true;
            for (int dy = -3; dy <= 3 && flat; ++dy)
                for (int dx = -3; dx <= 3 && flat; ++dx) flat = pixels[static_cast<std::size_t>(y + dy) * w + x + dx] == p;
            if (!flat) continue;
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            for (int c = 0; c < 3; ++c) sum += std::abs(int(rgb[3 * i + c]) - int(p >> (16 - 8 * c) & 0xff));
            ++n;
        }
    return n ? sum / (3.0 * n) : 255;
}

// Mean difference of luma between a decoded RGB frame and 0x00RRGGBB pixels.
double mean_luma_difference(const std::vector<unsigned char>& rgb, const std::vector<std::uint32_t>& pixels)
{
    if (rgb.size() != pixels.size() * 3 || pixels.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) sum += std::abs(luma(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]) - luma(pixels[i]));
    return sum / pixels.size();
}

TEST_F(Recording, AnMp4IsTheWindowsSharpPictureIn420WithAacAt48kHz)
{
    const int loop = demo_loop_start();
    ASSERT_GT(loop, 0);
    // The title in text mode, the loop's first frame and a later one in graphics mode.
    const std::vector<int> picked = {40, loop, loop + 120};
    TempDir dir;
    // The ending in capitals: still the shareable kind.
    const auto [run, file, capture, displayed] = record_run(dir, "run.MP4", loop, picked);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("Recorded " + file), std::string::npos) << run.stderr_text;

    auto [video, audio] = video_and_audio(file);
    ASSERT_EQ(video["codec_type"], "video") << "one video and one audio stream";
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "High");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["color_space"], "bt709");
    EXPECT_EQ(video["color_range"], "tv");
    EXPECT_EQ(video["width"], "1440");
    EXPECT_EQ(video["height"], "1080");
    EXPECT_EQ(video["sample_aspect_ratio"], "1:1");
    EXPECT_EQ(video["display_aspect_ratio"], "4:3");
    EXPECT_NEAR(rate(video["avg_frame_rate"]), 70.086, 1e-3) << video["avg_frame_rate"];
    EXPECT_EQ(video["nb_read_packets"], std::to_string(displayed)) << "a video frame for each displayed frame";
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    const double duration = std::stod(command_output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"));
    EXPECT_NEAR(duration, displayed / 70.086, 1 / 70.086) << "the run's length within a frame";
    // Streams while it loads: the index (moov) before the pictures (mdat).
    const std::vector<std::string> boxes = mp4_boxes(file);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
    EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << "moov first (faststart)";

    // Each frame is the capture scaled as the window scales it (sharp), but for the lossy coding:
    // its colours those of the frame, and much nearer to the sharp scaling than to the others.
    for (const int f : picked) {
        SCOPED_TRACE(f);
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06d.png", f);
        int w = 0, h = 0;
        const std::vector<unsigned char> rgb = png_rgb(capture + name, w, h);
        ASSERT_FALSE(rgb.empty());
        std::vector<std::uint32_t> source(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<std::uint32_t>(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
        const std::vector<unsigned char> got = decoded_frame(file, f - 1, dir.path());
        std::map<ScaleMode, std::vector<std::uint32_t>> scaled;
        for (const ScaleMode mode : {ScaleMode::sharp, ScaleMode::nearest, ScaleMode::smooth}) {
            Scaler scaler;
            scaler.configure(w, h, 1440, 1080, mode);
            scaled[mode].resize(1440 * 1080);
            scaler.scale(source.data(), scaled[mode].data(), 1440);
        }
        // Luma and colour alike near the window's picture...
        EXPECT_LT(mean_luma_difference(got, scaled[ScaleMode::sharp]), 1.5);
        EXPECT_LT(flat_colour_difference(got, scaled[ScaleMode::sharp], 1440, 1080), 0.35)
            << "the colours as shown (BT.709, the limited range)";
        // ...and where the scalings part, it shows the sharp one's edges.
        for (const ScaleMode other : {ScaleMode::nearest, ScaleMode::smooth}) {
            const auto [to_sharp, to_other] = luma_distances(got, scaled[ScaleMode::sharp], scaled[other]);
            EXPECT_LT(to_sharp * 3, to_other) << (other == ScaleMode::nearest ? "nearer to nearest" : "nearer to smooth");
        }
    }
}

TEST_F(Recording, TheVideoKeyRecordsLosslessMatroska)
{
    // Ctrl+F7 starts and stops a recording into capture/ of the run's folder: the lossless kind.
    TempDir dir;
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "100f=ctrl-f7,300f=ctrl-f7,400f=esc"}});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    const std::string file = dir.file("capture/zenolith_0001.mkv");
    auto [video, audio] = video_and_audio(file);
    ASSERT_EQ(video["codec_type"], "video") << run.stderr_text;
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "gbrp") << "RGB, lossless";
    EXPECT_EQ(video["width"], std::to_string(record_width));
    EXPECT_EQ(video["height"], std::to_string(record_height));
    EXPECT_EQ(video["nb_read_packets"], "200");
    EXPECT_EQ(audio["codec_name"], "flac");
}

TEST_F(Recording, SoundStaysInStepWithThePicture)
{
    // Frames 1..N; the sound is a square wave changing level with each frame's scan-out, fed in
    // the timer's samples after each frame as the headless host does. Losslessly each sample is
    // exact (but for one either side of a change); as AAC at 48 kHz, the middle of each frame's
    // time carries its level within the coding's error, and the file lasts as the picture.
    struct Case {
        const char* name;
        int rate;        // the file's sample rate
        int tolerance;   // of a level, 0..255
    } cases[] = {{"sync.mkv", 9039, 0}, {"sync.mp4", 48000, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.file(c.name);
        ASSERT_TRUE(video_recording_start(file, false));
        auto frame = std::make_unique<DisplayFrame>();
        frame->mode = 0x13;
        constexpr int frames = 1400;   // 20 s
        auto level = [](std::int64_t k) { return static_cast<std::uint8_t>(k % 2 ? 200 : 40); };
        std::vector<std::uint8_t> chunk;
        std::int64_t sample = 0;   // timer ticks since the start
        auto sample_ticks = [](std::int64_t i) { return static_cast<Ticks>(static_cast<__int128>(i) * 132 * ticks_per_second / 1193182); };
        for (int k = 1; k <= frames; ++k) {
            frame->number = static_cast<std::uint32_t>(k);
            frame->time = retrace_start(k);
            frame->graphics[k % 64000] = static_cast<std::uint8_t>(k);
            video_recording_frame(*frame);
            // The sound up to the next retrace.
            chunk.clear();
            const std::int64_t first = sample;
            while (sample_ticks(sample) < retrace_start(k + 1)) {
                chunk.push_back(level(sample_ticks(sample) / ticks_per_frame));
                ++sample;
            }
            recorder_audio(chunk.data(), chunk.size(), sample_ticks(first));
        }
        video_recording_stop();
        const std::vector<unsigned char> sound = decoded_sound(file, dir.path());
        const auto at = [&](int f) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(f) * c.rate * 1000 / 70086); };
        if (c.tolerance == 0)
            ASSERT_EQ(sound.size(), samples_for(frames));
        else
            ASSERT_NEAR(static_cast<double>(sound.size()), static_cast<double>(at(frames)), c.rate / 70.086);
        // Video frame f (from 0) is displayed frame f + 1, scanned out over [(f + 1), (f + 2)) frame
        // times: its samples carry that frame's level (losslessly all but the first and last,
        // else the middle half).
        int wrong = 0;
        for (int f = 0; f < frames; ++f) {
            const std::uint64_t from = at(f), to = at(f + 1), edge = c.tolerance ? (to - from) / 4 : 1;
            for (std::uint64_t j = from + edge; j + edge < to && j < sound.size(); ++j)
                wrong += std::abs(int(sound[j]) - int(level(f + 1))) > c.tolerance;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(static_cast<int>(probe_streams(file).size()), 2);
    }
}

TEST(RecordedPicture, EveryEmulatedPixelIsThereExactlyAt4To9Dots)
{
    // A mode 0x13 frame of distinct neighbours, and a text frame of every character and attribute.
    auto frame = std::make_unique<DisplayFrame>();
    for (int i = 0; i < 768; ++i) frame->dac[i] = static_cast<std::uint8_t>((i * 37) % 64);
    for (int i = 0; i < 64000; ++i) frame->graphics[i] = static_cast<std::uint8_t>((i * 7 + i / 320 * 3) % 256);
    for (int i = 0; i < 4000; ++i) frame->text[i] = static_cast<std::uint8_t>(i / 2 + (i % 2) * 91);
    frame->cursor_row = 3;
    frame->cursor_column = 5;
    frame->cursor_start = 14;
    frame->cursor_end = 15;
    for (const int mode : {0x13, 3}) {
        SCOPED_TRACE(mode);
        frame->mode = static_cast<std::uint8_t>(mode);
        std::vector<std::uint32_t> source, recorded;
        int w, h;
        render_frame(*frame, source, w, h);
        render_recorded_frame(*frame, recorded);
        ASSERT_EQ(recorded.size(), static_cast<std::size_t>(record_width) * record_height);
        std::vector<int> dots(source.size());
        int wrong = 0;
        for (int y = 0; y < record_height; ++y)
            for (int x = 0; x < record_width; ++x) {
                const std::size_t under = static_cast<std::size_t>(y * h / record_height) * w + (2 * x + 1) * w / (2 * record_width);
                wrong += recorded[static_cast<std::size_t>(y) * record_width + x] != source[under];
                ++dots[under];
            }
        EXPECT_EQ(wrong, 0);
        // Each pixel has whole dots of its own: 2x2 or 3x2 in mode 0x13, one in text mode.
        const int least = mode == 0x13 ? 4 : 1, most = mode == 0x13 ? 6 : 1;
        EXPECT_EQ(*std::min_element(dots.begin(), dots.end()), least);
        EXPECT_EQ(*std::max_element(dots.begin(), dots.end()), most);
    }
}

TEST(RecordingWithoutFfmpeg, SaysSoInOneLineAndTheRunGoesOn)
{
    TempDir dir;
    const std::string file = dir.file("run.mkv");
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "500f=esc"},
                                                {"ZENOLITH_RECORD", file},
                                                {"PATH", dir.path() + "/no-such-folder"}});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_FALSE(std::filesystem::exists(file));
    std::size_t lines = 0;
    std::istringstream err(run.stderr_text);
    for (std::string line; std::getline(err, line);) lines += line.find("ffmpeg") != std::string::npos;
    EXPECT_EQ(lines, 1u) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("ffmpeg is not installed"), std::string::npos) << run.stderr_text;
    EXPECT_GT(trace_events(run, "frame").size(), 500u) << "the run went on";
}

} // namespace
