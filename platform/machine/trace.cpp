/*
 * Builds one JSON object per event as a line of text and hands it to the single sink function
 * shared by the whole program. The constructor opens the object with the event's name, time and
 * frame; the field calls each append a comma, a key and a value and return the event, so they
 * chain in output order. The object stays open until emit closes it, and an event that is never
 * emitted leaves no output.
 */
#include "platform/machine/trace.h"

#include <atomic>
#include <charconv>
#include <cstdio>

#include "platform/machine/clock.h"

namespace {

std::atomic<TraceSink> sink{nullptr};

// Three decimals, as printf's "%.3f" writes them: to_chars gives the same characters, without
// printf's cost, where the library has it.
void append_number(std::string& out, double value)
{
    char text[330];   // room for the largest double's 309 digits, sign and decimals
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    // to_chars writes no terminating zero, so its end pointer sets the length appended.
    out.append(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr);
#else
    std::snprintf(text, sizeof text, "%.3f", value);
    out += text;
#endif
}

void append_number(std::string& out, long long value)
{
    // The longest value, -9223372036854775808, takes 20 characters.
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

} // namespace

// Lets a caller skip building an event nobody receives, as sound_output_shutdown does.
bool trace_enabled() { return sink.load(std::memory_order_relaxed) != nullptr; }

void trace_set_sink(TraceSink to) { sink.store(to); }

void json_quote(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    out += '"';
}

TraceEvent::TraceEvent(std::string_view name) : TraceEvent(name, clock_now()) {}

// at_ticks sets only the time, so 50,350 ticks read 2.000 ms; the frame is the count at
// construction.
TraceEvent::TraceEvent(std::string_view name, std::int64_t at_ticks)
{
    // Room for the longest common event (a frame's): one allocation a line.
    line_.reserve(128);
    line_ = "{\"ev\": ";
    json_quote(line_, name);
    line_ += ", \"t\": ";
    append_number(line_, ticks_to_ms(at_ticks));
    line_ += ", \"frame\": ";
    append_number(line_, static_cast<long long>(displayed_frames()));
}

TraceEvent& TraceEvent::field(std::string_view key, long long value)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": ";
    append_number(line_, value);
    return *this;
}

TraceEvent& TraceEvent::field(std::string_view key, double value)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": ";
    append_number(line_, value);
    return *this;
}

TraceEvent& TraceEvent::field(std::string_view key, std::string_view value)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": ";
    json_quote(line_, value);
    return *this;
}

TraceEvent& TraceEvent::field(std::string_view key, bool value)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += value ? ": true" : ": false";
    return *this;
}

TraceEvent& TraceEvent::numbers(std::string_view key, std::initializer_list<long long> values)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": [";
    bool first = true;
    for (const long long v : values) {
        if (!first) line_ += ", ";
        first = false;
        append_number(line_, v);
    }
    line_ += ']';
    return *this;
}

// Bytes go out in memory order, high digit first: 0x3a gives 3a. A count of zero gives an empty
// string.
TraceEvent& TraceEvent::hex(std::string_view key, const void* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": \"";
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        line_ += digits[p[i] >> 4];
        line_ += digits[p[i] & 15];
    }
    line_ += '"';
    return *this;
}

void TraceEvent::emit()
{
    // Call once per event, as each call appends another closing brace.
    line_ += "}\n";
    // One load serves both the test and the call, so a sink cleared in between cannot turn the
    // call into one through null.
    if (const TraceSink to = sink.load(std::memory_order_relaxed)) to(line_);
}
