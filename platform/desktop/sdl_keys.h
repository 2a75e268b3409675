// SDL's key events as the host's key presses (key_route.h says where they go).
#pragma once

#include "platform/host_keys/key_route.h"

struct SDL_Keysym;

KeyPress key_press_from_sdl(const SDL_Keysym& sym);
// route_key of the SDL key.
KeyRoute route_key(const SDL_Keysym& sym, HostKey& host, BiosKey& bios);
