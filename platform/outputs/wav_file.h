// A WAV file of 8-bit mono sound, written as the sound is made (ZENOLITH_WAV, the Ctrl+F6
// recording). Its header always matches the data it holds: when a write fails (a full disk, a
// file size limit) the file ends with what was written, one line on standard error says so, and
// the run goes on. A WAV's sizes are 32-bit: at 4 GiB of sound (132 hours at 9039 Hz) the file
// ends cleanly, a plain WAV every reader opens, with a line saying so. Into a pipe it streams: its
// header gives no sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/dos/host_files.h"

class WavFile {
public:
    // The most sound a WAV holds: the RIFF size (36 bytes of header, the data, a pad byte to an
    // even length) must fit 32 bits.
    static constexpr std::uint64_t max_data = 0xfffffffeu - 36;

    ~WavFile() { close(); }
    // Create (or cut) the file, opened as naming says, and write its header. label names the output
    // in the messages. False when it cannot be written (errno says why); nothing is printed.
    bool open(const std::string& path, FileNaming naming, int sample_rate, const std::string& label,
              std::uint64_t limit = max_data);
    bool is_open() const { return fd_ >= 0; }
    // Samples, one byte each. After a failure or at the limit they are dropped.
    void write(const std::uint8_t* samples, std::size_t count);
    // Finish the file: the pad byte, the header with the sizes. False when the file ended early
    // (the message was given) or cannot be finished.
    bool close();
    // Samples in the file (those written whole).
    std::uint64_t samples() const { return data_; }
    int sample_rate() const { return rate_; }

private:
    bool flush();
    void stop(int error);
    void header(std::uint8_t* h) const;
    bool write_header();

    int fd_ = -1;
    int rate_ = 0;
    std::string path_, label_;
    std::uint64_t limit_ = max_data;
    std::uint64_t data_ = 0;        // data bytes taken (in the file or in buffer_)
    std::uint64_t on_disk_ = 0;     // bytes of the file written, header included
    bool ended_ = false;            // stopped early: failure or limit
    bool streaming_ = false;        // a pipe or a device: the header cannot be rewritten
    std::vector<std::uint8_t> buffer_;
};

// ZENOLITH_WAV: the emulated output as a WAV file from emulated time 0, made as the machine makes
// its sound (a tap on the sound output); the file is created at the first sample. Nothing when
// path is empty.
void wav_output_start(const std::string& path);
// The platform's end: the file finished, the tap taken off.
void wav_output_stop();
