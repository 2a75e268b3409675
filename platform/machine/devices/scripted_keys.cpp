/*
 * Plays a list of keys into the machine as the clock moves, typing each into the keyboard buffer
 * or raising a console break. Both clock callbacks lead to the same routine, and one index
 * remembers how far the list has been played.
 */
#include "platform/machine/devices/scripted_keys.h"

#include "platform/machine/clock.h"
#include "platform/machine/dos/dos.h"

namespace {

class ScriptedKeys : public ClockDevice {
public:
    void start(const std::vector<ScriptedKey>& keys)
    {
        keys_ = keys;
        next_ = 0;
    }
    void add(const ScriptedKey& key) { keys_.push_back(key); }
    void retrace(std::uint32_t number, Ticks at) override { type(number, at); }
    void advanced(std::uint32_t frames, Ticks now) override { type(frames, now); }
    Ticks next_due() const override
    {
        // Only a key set by time needs its own wake-up; one set by frame comes with a retrace,
        // where a wait stops anyway.
        if (next_ < keys_.size() && !keys_[next_].at_frame) return keys_[next_].when * ticks_per_ms;
        return INT64_MAX;
    }

private:
    // Keys are typed in the order written; one whose moment has not come holds back the rest.
    void type(std::uint32_t frame, Ticks now)
    {
        while (next_ < keys_.size()) {
            const ScriptedKey& k = keys_[next_];
            const bool due = k.at_frame ? frame >= k.when : now >= k.when * ticks_per_ms;
            if (!due) break;
            ++next_;
            if (k.console_break)
                request_console_break();
            else
                keyboard_type(k.key);
        }
    }

    std::vector<ScriptedKey> keys_;
    std::size_t next_ = 0;
};

ScriptedKeys scripted;

} // namespace

void scripted_keys_start(const std::vector<ScriptedKey>& keys)
{
    scripted.start(keys);
    // Call once after each clock_reset: a second call without it would put the device on the clock
    // twice.
    clock_add_device(&scripted);
}

void scripted_keys_add(const ScriptedKey& key) { scripted.add(key); }
