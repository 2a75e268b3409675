// The picture loader: a 320x200 256-colour PCX picture with its palette appended, shown at once.
#pragma once

#include <string>

#include "graphics/display.h"

// The colours the loader sets the registers from: the file's palette when it has one.
extern Palette picture_palette;

// Set the colour registers from the file's palette and decode its pixels straight into screen.
// Requires mode 0x13. A failing file operation ends the program with a run-time error.
void load_pcx_picture(const std::string& file_name);
