/*
 * Reduces an SDL key event to a name and three modifier flags, which the second function passes on
 * to the route_key overload for a KeyPress.
 */
#include "platform/desktop/sdl_keys.h"

#include <SDL.h>

#include <cstdio>

KeyPress key_press_from_sdl(const SDL_Keysym& sym)
{
    KeyPress press;
    // Each mask covers the left and right key, so either one counts.
    press.shift = sym.mod & KMOD_SHIFT;
    press.ctrl = sym.mod & KMOD_CTRL;
    press.alt = sym.mod & KMOD_ALT;
    const SDL_Keycode k = sym.sym;
    switch (k) {
    case SDLK_ESCAPE: press.name = "esc"; break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: press.name = "enter"; break;
    case SDLK_SPACE: press.name = "space"; break;
    case SDLK_BACKSPACE: press.name = "backspace"; break;
    case SDLK_TAB: press.name = "tab"; break;
    case SDLK_UP: press.name = "up"; break;
    case SDLK_DOWN: press.name = "down"; break;
    case SDLK_LEFT: press.name = "left"; break;
    case SDLK_RIGHT: press.name = "right"; break;
    case SDLK_PAUSE: press.name = "pause"; break;
    case SDLK_CANCEL: press.name = "cancel"; break;
    default:
        // SDL numbers F1 to F12 consecutively, so F10 gives 9 + 1 and "f10"; "f12" and its
        // terminator just fill the four bytes.
        if (k >= SDLK_F1 && k <= SDLK_F12) {
            char name[4];
            std::snprintf(name, sizeof name, "f%d", static_cast<int>(k - SDLK_F1 + 1));
            press.name = name;
        }
        else if ((k >= SDLK_a && k <= SDLK_z) || (k >= SDLK_0 && k <= SDLK_9))
            press.name = std::string(1, static_cast<char>(k));
        break;
    }
    // A key matched by no case leaves here with its name unset.
    return press;
}

KeyRoute route_key(const SDL_Keysym& sym, HostKey& host, BiosKey& bios)
{
    return route_key(key_press_from_sdl(sym), host, bios);
}
