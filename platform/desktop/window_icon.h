// The window's icon: the program's icon picture (made at build time from the picture by tools/make_icons).
#pragma once

#include <cstdint>

struct SDL_Window;

inline constexpr int window_icon_size = 64;
extern const std::uint8_t window_icon_rgb[window_icon_size * window_icon_size * 3];

void set_window_icon(SDL_Window* window);
