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
//          the queue fills to its target again before the sound goes on. A device that stood
//          still (or came up late) is skipped forward to the clock: the rest level skipped before
//          the music began is silence nobody hears, and only the sound cut is a resync.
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
        std::uint32_t requests = 0, underruns = 0;
        std::uint32_t resyncs = 0;        // skips that cut sound the listener would have heard
        double target_ms = 0;
        double fill_ms = 0;               // the mean fill the requests measured (sound made, not yet taken)
        double dropped_ms = 0;            // the sound cut: by resyncs, a full queue, a restart's settling
        double late_start_ms = 0;         // skipped before the device took its first sample: it came up late
        double skipped_silence_ms = 0;    // the rest level skipped before the music began: nothing heard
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
    // Clocked: the next frames samples (-1..1, 0 the rest level: the sound while nothing plays),
    // in order. Nothing while not open.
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
    bool silent_locked() const;
    void played_locked(const float* samples, std::size_t count);
    void discard_locked(const float* samples, std::size_t count);
    void discard_ring_locked(std::size_t count);
    void drop(std::size_t count);
    std::uint64_t dropped() const;
    bool hold(int frames);
    void settled(double off);
    void steer(std::size_t fill, double seconds);
    long pass(float* out, int frames);

    // The queue: written by the platform, read on the device's thread.
    mutable std::mutex lock_;
    std::vector<float> ring_;
    std::size_t read_ = 0, fill_ = 0;
    bool open_ = false;
    // What left the queue unplayed (samples): sound cut, the rest level before any sound left it,
    // and all of it before the device took a sample.
    std::uint64_t dropped_ = 0, skipped_ = 0, late_start_ = 0;
    bool heard_ = false;                  // a sample of sound (not the rest level) has left the queue
    bool taken_ = false;                  // the device has taken a sample from the queue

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
    std::uint64_t dropped_seen_ = 0;      // dropped_ at the last request
    double mean_error_ = 0, drift_ = 0, correction_ = 0, correction_min_ = 0, correction_max_ = 0;
    std::size_t last_fill_ = 0;
    double fill_sum_ = 0;
    std::uint32_t fill_count_ = 0;
    std::uint32_t requests_ = 0, underruns_ = 0, resyncs_ = 0;
};

// The device's pace: the frames it asks for a second of the host's clock (a least-squares fit), from
// when it really runs (a run of requests each within two request periods of the one before), so
// that a device that came up late, or whose first request came long before the rest, is not taken
// as slow, nor one that took a burst of requests at its start as fast.
class DevicePace {
public:
    static constexpr int steady_requests = 8;

    void reset(int rate);
    // A request of frames at the host's time seconds.
    void request(double seconds, int frames);
    // Frames a second since the steady run began; 0 until it has.
    double pace() const;

private:
    int rate_ = 0;
    bool any_ = false, steady_ = false;
    double start_ = 0, last_ = 0;   // the run's first request, and the last (seconds)
    double asked_ = 0;              // frames asked in the run
    double n_ = 0, sum_t_ = 0, sum_f_ = 0, sum_tt_ = 0, sum_tf_ = 0;
};
