#include "platform/audio.h"

#include "platform/ports.h"

void audio_clock_advanced(Ticks) {}

void audio_shutdown() {}

void platform_devices_start() {}
