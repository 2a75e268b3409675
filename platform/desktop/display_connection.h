// The window's connection to its display server. When the X server goes away mid-run, Xlib would
// end the process from whichever thread met the broken connection while the program runs on;
// here it is a console break, as if the window was closed: one line on standard error, and the
// host leaves the dead connection alone from then on (no drawing, no clean-up through it). The
// same when a Wayland compositor goes away (SDL only asks to quit then).
//
// SDL opens two connections (one only to wake its event wait from other threads), so every
// connection this process opens is watched: XOpenDisplay is wrapped to give each one our exit
// handler (libX11 1.7 and later; SDL calls libX11 directly).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Has the connection gone? The window host then stops touching it.
bool display_connection_lost();

// A connection of ours was found broken through XCB (which Xlib does not hear of): as when Xlib
// finds it so, one line on standard error and the run ends as if the window was closed.
struct _XDisplay;
void display_connection_broke(_XDisplay* display);

// The Wayland compositor's connection broke: it went away (why empty), or it ended the connection
// for an error of ours (why says which). As on X11, one line on standard error, and the run ends as
// if the window was closed.
void wayland_connection_broke(const std::string& name, const std::string& why);

// Our connection to the Wayland compositor named name, cut with the others.
void watch_wayland_connection(int fd, const std::string& name);

// Cut every connection to the display server, as if it had gone: a server that stopped answering
// holds the window's thread in Xlib, which then comes back. The line on standard error says so.
void cut_display_connections();

// While one lives, a display server that keeps the caller waiting for more than two seconds is
// cut off (closing the window on a server that stopped answering, say).
class DisplayDeadline {
public:
    DisplayDeadline();
    ~DisplayDeadline();
    DisplayDeadline(const DisplayDeadline&) = delete;
    DisplayDeadline& operator=(const DisplayDeadline&) = delete;

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread watch_;
};
