// Palette capture and fades: the screen is hidden and revealed by scaling all 256 colour
// registers between black and a saved set of colours.
#pragma once

#include "graphics/display.h"

// Read all 256 colour registers into dest.
void get_palette(Palette& dest);
// Fade from source to black at once, with no pause between the steps.
void black_out_palette(const Palette& source);
// Fade from black to source (fade_out false) or from source to black (fade_out true),
// 80 ms after each of the 25 steps.
void fade_palette(const Palette& source, bool fade_out);
