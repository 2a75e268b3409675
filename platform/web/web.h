// The web host (Emscripten): the intro in a page, in real time or headless. page/page.js is the
// other half.
#pragma once

#include <memory>

#include "platform/machine/door.h"

std::unique_ptr<Host> make_page_host();
// The headless run in the page: the virtual clock, the same run as a desktop's headless one.
std::unique_ptr<Host> make_page_headless_host();
