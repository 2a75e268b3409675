// The WAV writer: its header always matches its data, at the end, at its size limit and when
// writing fails; each failure is one line on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/outputs/wav_file.h"
#include "tests/support/run_intro.h"
#include "tests/support/virtual_pc.h"

namespace {

// Builds the value from the byte at at+3 down to the one at at, so the host's byte order plays no
// part: 4F 23 00 00 gives 0x234F, 9039. The cast keeps bytes from 0x80 up from being sign-extended
// into the higher bits.
std::uint32_t le32(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// A whole WAV of 8-bit mono at rate with this many samples.
void expect_wav(const std::string& wav, std::uint32_t samples, std::uint32_t rate)
{
    // The pad byte of an odd length counts in the file and RIFF sizes but not in the data size:
    // one sample gives 46 bytes, RIFF 38, data 1. A wrong length returns here, before the header
    // fields are read.
    ASSERT_EQ(wav.size(), 44 + samples + (samples & 1));
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 24), rate);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32(wav, 40), samples);
}

std::vector<std::uint8_t> ramp(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    // Wraps modulo 256, and as 7 is odd the values repeat only every 256 samples, so a lost or
    // shifted 999-byte chunk shows up in the comparison.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7);
    return v;
}

TEST(WavFile, HeaderMatchesTheDataAndAnOddLengthIsPadded)
{
    TempDir dir;
    for (const std::size_t n : {0u, 1u, 70001u, 200000u}) {
        WavFile wav;
        ASSERT_TRUE(wav.open(dir.file("a.wav"), FileNaming::user, 9039, "ZENOLITH_WAV"));
        const auto samples = ramp(n);
        // The last chunk is short: 70001 samples go as 70 chunks of 999 and one of 71. For n = 0
        // nothing is written, leaving a bare header.
        for (std::size_t at = 0; at < n; at += 999) wav.write(samples.data() + at, std::min<std::size_t>(999, n - at));
        testing::internal::CaptureStderr();
        EXPECT_TRUE(wav.close());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::string file = read_text_file(dir.file("a.wav"));
        expect_wav(file, static_cast<std::uint32_t>(n), 9039);
        EXPECT_TRUE(file.compare(44, n, std::string(samples.begin(), samples.end())) == 0);
    }
}

TEST(WavFile, StopsCleanlyAtItsSizeLimit)
{
    // The 4 GiB limit, made small: the file ends at it, a plain WAV, with one line.
    TempDir dir;
    WavFile wav;
    // The limit is odd, yet an even 90390 samples are kept, 10.0 s at 9039 a second. The third
    // write crosses it after 80000; the two after that add neither data nor another message.
    ASSERT_TRUE(wav.open(dir.file("long.wav"), FileNaming::user, 9039, "ZENOLITH_WAV", 90391));
    const auto samples = ramp(40000);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) wav.write(samples.data(), samples.size());
    EXPECT_FALSE(wav.close());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ZENOLITH_WAV: " + dir.file("long.wav") + ": a WAV file holds at most 4 GiB; the sound file stops here (10.0 s kept)\n");
    expect_wav(read_text_file(dir.file("long.wav")), 90390, 9039);
    EXPECT_EQ(WavFile::max_data % 2, 0u);
    // The RIFF size leaves out the first 8 bytes of the file, so it is the other 36 header bytes
    // plus the data.
    EXPECT_LE(36 + WavFile::max_data, 0xffffffffu) << "the RIFF size fits 32 bits";
}

TEST(WavFile, AFailedWriteKeepsWhatWasWrittenUnderAMatchingHeader)
{
    TempDir dir;
    // By default this signal ends the process; ignored, the write past the limit fails with an
    // error instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit own{};
    getrlimit(RLIMIT_FSIZE, &own);
    rlimit small = own;
    // Counts the header too: 44 + 99956 is 100000, and a further sample would need a pad byte
    // beyond the limit. Only the soft limit drops, so it can be raised again.
    small.rlim_cur = 100001;
    WavFile wav;
    ASSERT_TRUE(wav.open(dir.file("cut.wav"), FileNaming::user, 9039, "Recording sound"));
    const auto samples = ramp(30000);
    testing::internal::CaptureStderr();
    setrlimit(RLIMIT_FSIZE, &small);
    for (int i = 0; i < 10; ++i) wav.write(samples.data(), samples.size());
    const bool closed = wav.close();
    // The limit holds for the whole process, so it is restored before any check.
    setrlimit(RLIMIT_FSIZE, &own);
    EXPECT_FALSE(closed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Recording sound: " + dir.file("cut.wav") + ": File too large; the sound file stops here (11.1 s kept)\n");
    expect_wav(read_text_file(dir.file("cut.wav")), 99956, 9039);
}

TEST(WavFile, FullDeviceIsOneLine)
{
    WavFile wav;
    // This device opens normally but refuses every write for lack of space, so the message has no
    // kept seconds.
    ASSERT_TRUE(wav.open("/dev/full", FileNaming::user, 9039, "ZENOLITH_WAV"));
    const auto samples = ramp(100000);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i) wav.write(samples.data(), samples.size());
    EXPECT_FALSE(wav.close());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ZENOLITH_WAV: /dev/full: No space left on device; the sound file stops here\n");
}

TEST(WavFile, IntoAPipeItStreams)
{
    // A pipe cannot be gone back to: the header goes first with no sizes, and nothing is said.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Nothing is read until the writer has closed, so the pipe must hold the whole stream or the
    // write would block for good.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    WavFile wav;
    ASSERT_TRUE(wav.open("/dev/fd/" + std::to_string(fds[1]), FileNaming::user, 9039, "ZENOLITH_WAV"));
    // The writer has its own descriptor by now.
    close(fds[1]);
    const auto samples = ramp(1001);
    testing::internal::CaptureStderr();
    wav.write(samples.data(), samples.size());
    EXPECT_TRUE(wav.close());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string got(4096, '\0');
    const ssize_t n = read(fds[0], got.data(), got.size());
    close(fds[0]);
    ASSERT_EQ(n, 44 + 1001 + 1);
    EXPECT_EQ(le32(got, 4), 0xffffffffu);
    EXPECT_EQ(le32(got, 40), 0xffffffffu);
    EXPECT_TRUE(got.compare(44, 1001, std::string(samples.begin(), samples.end())) == 0);
}

} // namespace
