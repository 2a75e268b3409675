// The window's icon, from the table made at build time.
#include "platform/desktop/window_icon.h"

#include <SDL.h>

void set_window_icon(SDL_Window* window)
{
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(window_icon_rgb), window_icon_size,
                                                           window_icon_size, 24, window_icon_size * 3,
                                                           SDL_PIXELFORMAT_RGB24);
    if (!icon) return;  // a window without its icon is no reason to stop
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}
