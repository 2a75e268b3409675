// Sound of the virtual PC: module playback, the output devices and the host's audio.
#pragma once

#include "platform/timing.h"

// The emulated clock has moved to now: headless, the sound is made up to here.
void audio_clock_advanced(Ticks now);
// Platform end: stop whatever plays and close the host's audio.
void audio_shutdown();
