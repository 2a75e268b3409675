/*
 * Owns two separate objects, the Host that starts and ends the platform and the HostBackend behind
 * host(); setting either destroys the one held before. Display snapshots are copied from the
 * global vga state.
 */
#include "platform/host/backend.h"

#include <cstring>

#include "platform/vga.h"

namespace {
std::unique_ptr<HostBackend> current;
std::unique_ptr<Host> started;
}

Host* platform_host() { return started.get(); }

void set_platform_host(std::unique_ptr<Host> host) { started = std::move(host); }

// Needs set_host first; before that, only host_if_set may be asked.
HostBackend& host() { return *current; }

HostBackend* host_if_set() { return current.get(); }

void set_host(std::unique_ptr<HostBackend> backend) { current = std::move(backend); }

// The frame's number and time are left untouched.
void snapshot_display(DisplayFrame& frame)
{
    frame.mode = vga.mode;
    std::memcpy(frame.dac, vga.dac, sizeof frame.dac);
    std::memcpy(frame.graphics, vga.graphics, sizeof frame.graphics);
    std::memcpy(frame.text, vga.text, sizeof frame.text);
    frame.cursor_column = vga.cursor_column;
    frame.cursor_row = vga.cursor_row;
    frame.cursor_start = vga.cursor_start;
    frame.cursor_end = vga.cursor_end;
}
