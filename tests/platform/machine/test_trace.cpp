// The trace's lines: numbers written as printf writes them, strings escaped as JSON.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/machine/trace.h"

namespace {

std::string last_line;

class TraceLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        last_line.clear();
        trace_set_sink([](std::string_view line) { last_line = line; });
    }
    void TearDown() override { trace_set_sink(nullptr); }
};

std::string printf_3(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// The text after "key": in the last line, up to the next comma or the closing brace.
std::string value_of(const std::string& key)
{
    const std::string at = "\"" + key + "\": ";
    const std::size_t from = last_line.find(at);
    if (from == std::string::npos) return "(missing)";
    const std::size_t start = from + at.size();
    return last_line.substr(start, last_line.find_first_of(",}", start) - start);
}

TEST_F(TraceLines, DecimalsAreThoseOfPrintf)
{
    // Halves that are no halves in binary, carries into the next digit, the largest times a
    // trace holds, a negative zero, and a value too long for a short buffer.
    const double values[] = {0.0, 0.0005, 0.0015, 1.0005, 2.675, 22115.5275, 999.9995, 0.9999999,
                             -0.0004, -0.0, -12.3456, 1e15 + 0.5, 1e20, 1.25e30, 123456789.1234567};
    for (const double v : values) {
        TraceEvent("n", 0).field("v", v).emit();
        EXPECT_EQ(value_of("v"), printf_3(v)) << "value " << v;
    }
}

TEST_F(TraceLines, WholeNumbersAndTheStamp)
{
    const long long values[] = {0, 7, -1, 65535, LLONG_MAX, LLONG_MIN};
    for (const long long v : values) {
        TraceEvent("n", 25'175'000).field("v", v).numbers("list", {v, 1}).emit();
        EXPECT_EQ(value_of("v"), std::to_string(v));
        EXPECT_NE(last_line.find("\"list\": [" + std::to_string(v) + ", 1]"), std::string::npos) << last_line;
        EXPECT_EQ(value_of("t"), "1000.000");
    }
}

TEST_F(TraceLines, StringsAreEscaped)
{
    TraceEvent("n", 0).field("s", std::string_view("a\"b\\c\n\x01\x7f")).emit();
    EXPECT_NE(last_line.find(R"("s": "a\"b\\c\u000a\u0001\u007f")"), std::string::npos) << last_line;
    EXPECT_EQ(last_line.back(), '\n');
}

} // namespace
