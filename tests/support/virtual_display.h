// A virtual X server (Xvfb) of a test's own, on a display number it picks itself, ended by its PID.
#pragma once

#include <sys/types.h>

#include <string>

class VirtualDisplay {
public:
    // screen: Xvfb's "WxHxDEPTH".
    explicit VirtualDisplay(const char* screen = "640x480x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& display() const { return display_; }   // empty: no server (no Xvfb here)
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};
