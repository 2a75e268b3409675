#include "platform/start/hosts.h"

#include <cstring>

#include "platform/headless/headless.h"
#ifdef __EMSCRIPTEN__
#include "platform/web/web.h"
#else
#include "platform/desktop/window.h"
#endif

namespace {

struct HostEntry {
    const char* video;   // ZENOLITH_VIDEO
    std::unique_ptr<Host> (*make)();
};

#ifdef __EMSCRIPTEN__
// In a page: the page itself, or the headless machine run in it (the same run, event for event).
constexpr HostEntry hosts[] = {{"window", make_page_host}, {"headless", make_page_headless_host}};
#else
constexpr HostEntry hosts[] = {{"window", make_desktop_host}, {"headless", make_headless_host}};
#endif

} // namespace

std::unique_ptr<Host> make_host(const HostSettings& settings)
{
    const char* video = settings.headless ? "headless" : "window";
    for (const HostEntry& entry : hosts)
        if (std::strcmp(entry.video, video) == 0) return entry.make();
    return nullptr;
}
