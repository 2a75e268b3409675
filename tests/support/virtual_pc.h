// A fresh headless virtual PC for unit tests, made by the platform's start: virtual clock, empty key
// buffer, default VGA.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/settings/settings.h"

// Resets the machine before each test. Set host_settings fields before calling reset() to change them.
class VirtualPcTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override;
    // A new machine with the given settings, as the platform's start makes it (headless is forced);
    // by default no sound card.
    void reset(HostSettings settings = bare());
    static HostSettings bare();
    // Emulated milliseconds since the machine started.
    double now_ms() const;
    // Turn the trace on into a temporary file; trace_lines() reads what was written so far.
    void start_trace();
    std::vector<std::string> trace_lines() const;

private:
    std::string trace_path_;
};

// A temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs f with the current directory switched to dir, and back.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir);
    ~InDirectory();

private:
    std::string previous_;
};

std::vector<unsigned char> read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::vector<unsigned char>& bytes);
