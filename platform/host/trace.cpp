#include "platform/trace.h"

#include <cstdio>
#include <mutex>

#include "platform/host/host_files.h"
#include "platform/timing.h"

namespace {

std::mutex trace_lock;
std::FILE* trace_file = nullptr;

void append_number(std::string& out, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    out += text;
}

} // namespace

bool trace_enabled() { return trace_file != nullptr; }

bool trace_open(const std::string& path)
{
    trace_close();
    if (path.empty()) return true;
    trace_file = open_host_output(path.c_str(), FileNaming::user);
    return trace_file != nullptr;
}

void trace_close()
{
    std::lock_guard<std::mutex> guard(trace_lock);
    if (trace_file) std::fclose(trace_file);
    trace_file = nullptr;
}

void trace_flush()
{
    std::lock_guard<std::mutex> guard(trace_lock);
    if (trace_file) std::fflush(trace_file);
}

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

TraceEvent::TraceEvent(std::string_view name, std::int64_t at_ticks)
{
    line_ = "{\"ev\": ";
    json_quote(line_, name);
    line_ += ", \"t\": ";
    append_number(line_, ticks_to_ms(at_ticks));
    line_ += ", \"frame\": ";
    line_ += std::to_string(displayed_frames());
}

TraceEvent& TraceEvent::field(std::string_view key, long long value)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": ";
    line_ += std::to_string(value);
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
        line_ += std::to_string(v);
    }
    line_ += ']';
    return *this;
}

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
    line_ += "}\n";
    std::lock_guard<std::mutex> guard(trace_lock);
    if (trace_file) std::fwrite(line_.data(), 1, line_.size(), trace_file);
}
