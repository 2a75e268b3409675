/*
 * Holds typed keys in a ring shared between the thread that types and the program that reads.
 * keyboard_type adds a key and wakes the host; read_key takes one, waiting frame by frame on the
 * clock, which lets scripted keys arrive meanwhile. The lock covers only the ring and is never
 * held across a clock call, because a device on the clock may type a key and take the same lock.
 */
#include "platform/machine/devices/keyboard.h"

#include <cstring>
#include <mutex>

#include "platform/machine/door.h"
#include "platform/machine/clock.h"
#include "platform/machine/trace.h"

namespace {

// The BIOS buffer: 16 slots, one always free, so it holds 15 keys.
std::mutex buffer_lock;
// Keys are read at head and written at tail; equal indices mean empty.
BiosKey buffer[16];
int head = 0, tail = 0;
// A scan code still to be given after a 0 character code.
int pending_scan = -1;

bool buffer_empty()
{
    std::lock_guard<std::mutex> guard(buffer_lock);
    return head == tail;
}

} // namespace

bool keyboard_type(BiosKey key)
{
    {
        std::lock_guard<std::mutex> guard(buffer_lock);
        // With head 0 and tail 15, next wraps to 0 and meets head: the buffer is full and the new
        // key is refused.
        const int next = (tail + 1) % 16;
        if (next == head) return false;
        buffer[tail] = key;
        tail = next;
    }
    host().wake();
    return true;
}

void keyboard_reset()
{
    std::lock_guard<std::mutex> guard(buffer_lock);
    head = tail = 0;
    pending_scan = -1;
}

bool key_waiting()
{
    clock_sync();
    return pending_scan >= 0 || !buffer_empty();
}

std::uint8_t read_key()
{
    clock_sync();
    std::uint8_t code;
    // Zero counts as a pending scan code, as ctrl-break has one; only -1 means none.
    if (pending_scan >= 0) {
        code = static_cast<std::uint8_t>(pending_scan);
        pending_scan = -1;
    } else {
        while (buffer_empty()) clock_wait_until(retrace_start(displayed_frames() + 1));
        BiosKey key;
        {
            std::lock_guard<std::mutex> guard(buffer_lock);
            key = buffer[head];
            head = (head + 1) % 16;
        }
        code = key.character;
        // Up is stored as 0 and 0x48, so this call returns 0 and the next returns 72 without
        // touching the buffer.
        if (code == 0) pending_scan = key.scan;
    }
    if (trace_enabled()) TraceEvent("key").field("code", code).emit();
    return code;
}

bool bios_key_by_name(const char* name, BiosKey& key)
{
    struct Named {
        const char* name;
        BiosKey key;
    };
    static const Named named[] = {
        {"esc", {27, 0x01}},   {"enter", {13, 0x1c}},  {"space", {32, 0x39}},   {"up", {0, 0x48}},
        {"down", {0, 0x50}},   {"left", {0, 0x4b}},    {"right", {0, 0x4d}},    {"f1", {0, 0x3b}},
        {"f2", {0, 0x3c}},     {"f3", {0, 0x3d}},      {"f4", {0, 0x3e}},       {"f5", {0, 0x3f}},
        {"f6", {0, 0x40}},     {"f7", {0, 0x41}},      {"f8", {0, 0x42}},       {"f9", {0, 0x43}},
        {"f10", {0, 0x44}},    {"f11", {0, 0x85}},     {"f12", {0, 0x86}},      {"ctrl-c", {3, 0x2e}},
        {"ctrl-break", {0, 0x00}}, {"backspace", {8, 0x0e}}, {"tab", {9, 0x0f}},
    };
    for (const Named& n : named)
        if (std::strcmp(n.name, name) == 0) {
            key = n.key;
            return true;
        }
    if (name[0] && !name[1]) {
        // Scan codes of the letters and digits on the PC keyboard.
        static const char rows[] = "qwertyuiop";
        static const char home[] = "asdfghjkl";
        static const char bottom[] = "zxcvbnm";
        const char c = name[0];
        // The place in the row is added to the row's first scan code: 'e' is third in its row, so
        // 0x10 + 2 gives 0x12. Capitals are in no row and return false.
        const char* at;
        if (c >= '1' && c <= '9') key = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(0x02 + (c - '1'))};
        else if (c == '0') key = {'0', 0x0b};
        else if ((at = std::strchr(rows, c)) && c) key = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(0x10 + (at - rows))};
        else if ((at = std::strchr(home, c)) && c) key = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(0x1e + (at - home))};
        else if ((at = std::strchr(bottom, c)) && c) key = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(0x2c + (at - bottom))};
        else return false;
        return true;
    }
    return false;
}
