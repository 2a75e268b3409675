// The trace: one JSON object per line for each platform event (ZENOLITH_TRACE).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

bool trace_enabled();
// Open the trace file (empty name: off). False when it cannot be written.
bool trace_open(const std::string& path);
void trace_close();
// Write out what is buffered.
void trace_flush();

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
