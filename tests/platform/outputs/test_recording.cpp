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
                                            "avg_frame_rate,sample_rate,"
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

// A captured frame's PNG as the recording shows it, as RGB bytes: 720x400, text mode as it is,
// mode 0x13 with each row twice and each dot the pixel under its centre (4 pixels to 9 dots).
std::vector<unsigned char> capture_as_recorded(const std::string& png)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    const bool ok = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!ok || h == 0 || record_height % h != 0) return {};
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

class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

TEST_F(Recording, AWholeHeadlessRunIsOneFileOfItsDisplayedFrames)
{
    TempDir probe_dir;
    const int loop = first_demo_frame(run_intro(probe_dir.path(), {{"ZENOLITH_KEYS", "3000f=esc"}}));
    ASSERT_GT(loop, 0);
    // Text mode (title), the loop's first frames and later ones in graphics mode.
    const int picked[] = {1, 40, loop, loop + 1, loop + 120};
    std::string frames;
    for (const int f : picked) {
        if (!frames.empty()) frames += ',';
        frames += std::to_string(f);
    }

    struct Case {
        const char* name;
        const char* audio_codec;
        bool exact_rate;
    } cases[] = {{"run.mkv", "flac", false}, {"run.mov", "pcm_u8", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.file(c.name), capture = dir.file("frames");
        std::filesystem::create_directory(capture);
        const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", std::to_string(loop + 150) + "f=esc"},
                                                    {"ZENOLITH_RECORD", file},
                                                    {"ZENOLITH_CAPTURE", capture},
                                                    {"ZENOLITH_FRAMES", frames}});
        ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
        const std::size_t displayed = trace_events(run, "frame").size();
        ASSERT_GT(displayed, static_cast<std::size_t>(loop + 150));
        EXPECT_NE(run.stderr_text.find("Recorded " + file), std::string::npos) << run.stderr_text;

        const auto streams = probe_streams(file);
        ASSERT_EQ(streams.size(), 2u) << "one video and one audio stream";
        auto video = streams[0], audio = streams[1];
        if (video["codec_type"] != "video") std::swap(video, audio);
        EXPECT_EQ(video["codec_type"], "video");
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

TEST_F(Recording, SoundStaysInStepWithThePicture)
{
    // Frames 1..N; the sound is a square wave changing level with each frame's scan-out, fed in
    // the timer's samples after each frame as the headless host does.
    TempDir dir;
    const std::string file = dir.file("sync.mkv");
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
    ASSERT_EQ(sound.size(), samples_for(frames));
    // Video frame f (from 0) is displayed frame f + 1, scanned out over [(f + 1), (f + 2)) frame
    // times: its samples carry that frame's level, but for one sample either side of a change.
    int wrong = 0;
    for (int f = 0; f < frames; ++f) {
        const std::uint64_t from = samples_for(f), to = samples_for(f + 1);
        for (std::uint64_t j = from + 1; j + 1 < to; ++j) wrong += sound[j] != level(f + 1);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(static_cast<int>(probe_streams(file).size()), 2);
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
