// The host's recordings of a run: a video with its sound (through Debian's ffmpeg, fed by two
// pipes), and a WAV of the sound. The video has one frame for each displayed frame, 70.086 frames
// a second (70086/1000), so it follows the emulated clock and not the host's. Its kind comes from
// the name's ending, in any case:
//
// Lossless (*.mkv, *.mov, any other name), for editing and archiving: the VGA's own 720x400 raster
// in both modes, shown at 4:3 (a sample aspect ratio of 20:27), every emulated pixel exact,
// lossless H.264 in RGB (libx264rgb at qp 0). In Matroska (any name but *.mov) the sound is FLAC
// and times are whole milliseconds (ffprobe shows 28525/407, 70.08600 fps); a *.mov file keeps the
// exact 70086/1000 and the sound as PCM.
//
// To share (*.mp4), what every browser and phone plays: the picture scaled sharp to 1440x1080 as
// the window scales it (our own scaler, from the frame's own 320x200 or 720x400, so a mode switch
// mid-run keeps the look), H.264 High in 4:2:0 (yuv420p, BT.709, CRF 17), the moov first for
// streaming; the sound as AAC at 48 kHz (ffmpeg's resampler).
//
// The sound is the emulated output, 8-bit mono at 9039 Hz; each sample
// goes where its emulated time falls in the video, so picture and sound stay in step for any
// length (the file's 9039 Hz is the timer's 9039.26 Hz within 29 ppm: about one sample in 40,000
// is left out to keep the two together). Gaps are filled with the last level, as the DAC holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/door.h"
#include "platform/machine/clock.h"

// The sound of the emulated output device, for the host's recordings: unsigned 8-bit mono samples
// at the timer's rate, 1,193,182 / 132 Hz, in emulated-time order; the first of them is the one at
// emulated time at. Safe from any thread; cheap when nothing records. It is the sound output's
// tap (sound_output_add_tap), set while a recording runs.
void recorder_audio(const std::uint8_t* samples, std::size_t count, Ticks at);

constexpr int record_width = 720;
constexpr int record_height = 400;
// The shareable recording's picture: 4:3 in square pixels.
constexpr int share_width = 1440;
constexpr int share_height = 1080;
// The exact frame rate of the video (the sound is at output_sample_rate).
constexpr int record_fps_num = 70086, record_fps_den = 1000;

// A displayed frame as the recording shows it: record_width x record_height 0x00RRGGBB pixels.
void render_recorded_frame(const DisplayFrame& frame, std::vector<std::uint32_t>& pixels);

// Start recording into path (QuickTime for *.mov, the shareable MP4 for *.mp4, Matroska otherwise). False, with one line on standard error, when it
// cannot start (ffmpeg missing, no pipes); the run goes on. With progress set, a line on standard
// error shows how far the recording is (for headless runs).
bool video_recording_start(const std::string& path, bool progress);
bool video_recording();
// Each displayed frame while recording (from the program's flow). With a fast producer (headless)
// it waits for ffmpeg to take the frames, never holding more than a few in memory.
void video_recording_frame(const DisplayFrame& frame);
// The platform's start: the recordings as a consumer of the displayed frames (video_recording_frame
// while a video records), and a video of the whole run into path when it is set.
void recordings_start(const std::string& path, bool progress);
// Finish the file: the sound padded to the video's end, the pipes closed, ffmpeg waited for.
void video_recording_stop();

bool wav_recording_start(const std::string& path);
bool wav_recording();
void wav_recording_stop();

// Whether ffmpeg can be found on the PATH.
bool ffmpeg_available();
