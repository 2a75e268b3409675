// The window's connection to its display server. When the X server goes away mid-run, Xlib would
// end the process from whichever thread met the broken connection while the program runs on;
// here it is a console break, as if the window was closed: one line on standard error, and the
// host leaves the dead connection alone from then on (no drawing, no clean-up through it).
//
// SDL opens two connections (one only to wake its event wait from other threads), so every
// connection this process opens is watched: XOpenDisplay is wrapped to give each one our exit
// handler (libX11 1.7 and later; SDL calls libX11 directly).
#pragma once

// Has the connection gone? The window host then stops touching it.
bool display_connection_lost();
