// The trace: one JSON object per line for each event of the machine, stamped with its emulated
// time and displayed frame (docs/trace.md lists them).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// Is anyone taking the trace's lines?
bool trace_enabled();
// Where each emitted line goes (a whole JSON object and its newline); null: nowhere, and the
// events are not built. Set by the trace file (platform/outputs/trace_file.h).
using TraceSink = void (*)(std::string_view line);
void trace_set_sink(TraceSink sink);

// Builds one event: {"ev": name, "t": ms, "frame": n, fields...}; written when emitted.
class TraceEvent {
public:
    explicit TraceEvent(std::string_view name);
    // An event stamped with another emulated time than the present.
    TraceEvent(std::string_view name, std::int64_t at_ticks);
    TraceEvent& field(std::string_view key, long long value);
    TraceEvent& field(std::string_view key, int value) { return field(key, static_cast<long long>(value)); }
    TraceEvent& field(std::string_view key, unsigned value) { return field(key, static_cast<long long>(value)); }
    TraceEvent& field(std::string_view key, double value);
    TraceEvent& field(std::string_view key, std::string_view value);
    TraceEvent& field(std::string_view key, const char* value) { return field(key, std::string_view(value)); }
    TraceEvent& field(std::string_view key, bool value);
    TraceEvent& numbers(std::string_view key, std::initializer_list<long long> values);
    // Bytes as a hex string ("1f3a...").
    TraceEvent& hex(std::string_view key, const void* bytes, std::size_t count);
    void emit();

private:
    std::string line_;
};

// Writes "text" as a JSON string literal, escaped.
void json_quote(std::string& out, std::string_view text);
