// A Wayland compositor of a test's own: weston nested in a virtual X server of its own (weston's X11
// backend, drawn by the CPU with pixman, as on a machine without a GPU), in a runtime folder of its
// own, ended by its PID. What its output shows is read back from the X server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/virtual_display.h"
#include "tests/support/virtual_pc.h"

class NestedCompositor {
public:
    // An output of w x h pixels.
    explicit NestedCompositor(int w = 1000, int h = 700);
    ~NestedCompositor();
    NestedCompositor(const NestedCompositor&) = delete;
    NestedCompositor& operator=(const NestedCompositor&) = delete;

    // WAYLAND_DISPLAY and XDG_RUNTIME_DIR for its clients; the name is empty when there is no
    // compositor (no weston or no Xvfb here).
    const std::string& name() const { return name_; }
    const std::string& runtime_dir() const { return runtime_.path(); }
    pid_t pid() const { return pid_; }
    int width() const { return w_; }
    int height() const { return h_; }

    // What the output shows now: width x height 0x00RRGGBB pixels, empty when it cannot be read.
    std::vector<std::uint32_t> screen() const;

    // Sets WAYLAND_DISPLAY and XDG_RUNTIME_DIR (and no DISPLAY) in this process while it lives.
    class AsClient {
    public:
        explicit AsClient(const NestedCompositor& compositor);
        ~AsClient();

    private:
        std::string display_, wayland_, runtime_;
        bool had_display_, had_wayland_, had_runtime_;
    };

private:
    int w_, h_;
    VirtualDisplay x_;
    TempDir runtime_;
    pid_t pid_ = -1;
    std::string name_;
};
