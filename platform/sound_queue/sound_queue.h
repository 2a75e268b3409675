// The sound between the platform and the host's audio device, one device request at a time
// (take), on the device's thread; libsamplerate converts it where the device's rate is not the
// source's, and at the source's own rate it passes unchanged.
//
// clocked: the platform makes the sound as the emulated clock moves (write, from any thread) and
//          it waits in a queue for the device. The queue's fill, measured at each request once the
//          sound is made up to the present (catch_up, which tells how much of the queue is not yet
//          due: made for an emulated time the host's has not reached), is steered toward its target
//          by a slow correction of the emulated clock's pace (pace, at most max_correction_ppm off
//          host time): the clock runs exactly as fast as the device plays its sound, whatever the
//          device's own rate, so the music never drifts from the picture, and no sample is bent to
//          keep the pace. A request the queue cannot fill is an underrun: the rest is silence, and
//          the queue fills to its target again before the sound goes on.
// free:    the device's own clock sets the pace: pull makes the samples whenever they are needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct SRC_STATE_tag;

class SoundQueue {
public:
    static constexpr double max_correction_ppm = 500;
    // Samples asked of pull at a time.
    static constexpr int pull_chunk = 256;

    struct Stats {
        std::uint32_t requests = 0, underruns = 0, resyncs = 0;
        double target_ms = 0;
        double fill_ms = 0;               // the mean fill the requests measured (sound made, not yet taken)
        double dropped_ms = 0;            // sound left out: the device stood still while the clock ran
        double correction_ppm = 0, correction_min_ppm = 0, correction_max_ppm = 0;
    };

    SoundQueue() = default;
    ~SoundQueue();
    SoundQueue(const SoundQueue&) = delete;
    SoundQueue& operator=(const SoundQueue&) = delete;

    // For a source of source_rate samples a second and a device of device_rate that asks for
    // device_frames at a time. Clocked, pace(correction) sets the emulated clock's pace to
    // 1 / (1 + correction) of host time's. False (with why) when the resampler cannot be made.
    bool open(int source_rate, int device_rate, int device_frames, bool clocked, int (*catch_up)(),
              void (*pace)(double correction), void (*pull)(float* out, int frames), std::string& why);
    void close();
    // Clocked: the next frames samples (-1..1), in order. Nothing while not open.
    void write(const float* samples, int frames);
    // One request of the device: frames samples into out. Paused, silence and nothing taken.
    void take(float* out, int frames, bool paused);

    // The queue's fill (samples), as the last request measured it.
    std::size_t last_fill() const { return last_fill_; }
    double target() const { return target_; }
    Stats stats() const;

private:
    static long resampler_input(void* self, float** data);
    std::size_t queued();
    void drop(std::size_t count);
    bool hold(int frames);
    void steer(std::size_t fill, double seconds);
    long pass(float* out, int frames);

    // The queue: written by the platform, read on the device's thread.
    mutable std::mutex lock_;
    std::vector<float> ring_;
    std::size_t read_ = 0, fill_ = 0;
    bool open_ = false;
    std::uint64_t dropped_ = 0;

    // The device's thread's own.
    bool ready_ = false;                  // open
    SRC_STATE_tag* resampler_ = nullptr;  // null where the sound passes unchanged
    int source_rate_ = 0, device_rate_ = 0;
    bool clocked_ = true;
    int (*catch_up_)() = nullptr;
    void (*pace_)(double) = nullptr;
    void (*pull_)(float*, int) = nullptr;
    float input_[pull_chunk];
    double target_ = 0, excess_ = 0;
    // The sound (re)starts: first the queue fills to its target (priming), then for a while the
    // device settles into its pace unsteered (settle_left_ requests), and where the fill came to
    // then is brought to the target at once, by a short skip or a short rest.
    bool priming_ = true;
    int settle_left_ = 0, settle_count_ = 0;
    double settle_sum_ = 0;
    long rest_frames_ = 0;
    bool resumed_ = false;
    bool starved_ = false;
    double mean_error_ = 0, drift_ = 0, correction_ = 0, correction_min_ = 0, correction_max_ = 0;
    std::size_t last_fill_ = 0;
    double fill_sum_ = 0;
    std::uint32_t fill_count_ = 0;
    std::uint32_t requests_ = 0, underruns_ = 0, resyncs_ = 0;
};
