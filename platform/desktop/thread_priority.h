// The priority desktop audio programs get, for the threads that pace and show the frames: real
// time where the system grants it (directly where we may, else through RealtimeKit, as SDL asks
// for it), bounded so that a fault cannot hog a core (a thread that runs 200 ms
// without sleeping sends them all back to the normal priority); nothing changes where none is granted.
#pragma once

// For the calling thread. True when it now runs in real time.
bool ask_for_real_time();
