// A stand-in EGL for a window nothing draws on with OpenGL. SDL 2 gives every Wayland window an
// EGL surface, which starts Mesa's CPU renderer where there is no GPU (some 55 MB and 60 ms) for a
// window whose picture we write ourselves (wayland_window.h). Given to SDL by name
// while it makes such a window, this answers what SDL asks then: one display, one configuration,
// one surface, all of them handles to nothing. No context can be made.
#include <cstdint>

namespace {

using Int = std::int32_t;
using Bool = unsigned;
using Handle = void*;

int display, config, surface;
constexpr Int success = 0x3000;         // EGL_SUCCESS
constexpr Int version = 0x3054;         // EGL_VERSION
constexpr Int red = 0x3024, green = 0x3023, blue = 0x3022;   // EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE
constexpr unsigned opengl_api = 0x30A2;   // EGL_OPENGL_API

} // namespace

#define STAND_IN extern "C" __attribute__((visibility("default")))

STAND_IN Handle eglGetDisplay(Handle) { return &display; }
STAND_IN Bool eglInitialize(Handle, Int* major, Int* minor)
{
    if (major) *major = 1;
    if (minor) *minor = 4;
    return 1;
}
STAND_IN Bool eglTerminate(Handle) { return 1; }
STAND_IN void (*eglGetProcAddress(const char*))() { return nullptr; }
STAND_IN const char* eglQueryString(Handle, Int name) { return name == version ? "1.4" : ""; }
STAND_IN Int eglGetError() { return success; }
STAND_IN Bool eglChooseConfig(Handle, const Int*, Handle* configs, Int size, Int* count)
{
    if (configs && size > 0) configs[0] = &config;
    if (count) *count = 1;
    return 1;
}
STAND_IN Bool eglGetConfigAttrib(Handle, Handle, Int attribute, Int* value)
{
    *value = attribute == red || attribute == green || attribute == blue ? 8 : 0;
    return 1;
}
STAND_IN Handle eglCreateWindowSurface(Handle, Handle, Handle, const Int*) { return &surface; }
STAND_IN Handle eglCreatePbufferSurface(Handle, Handle, const Int*) { return nullptr; }
STAND_IN Bool eglDestroySurface(Handle, Handle) { return 1; }
STAND_IN Handle eglCreateContext(Handle, Handle, Handle, const Int*) { return nullptr; }
STAND_IN Bool eglDestroyContext(Handle, Handle) { return 1; }
STAND_IN Bool eglMakeCurrent(Handle, Handle, Handle, Handle) { return 1; }
STAND_IN Bool eglSwapBuffers(Handle, Handle) { return 0; }
STAND_IN Bool eglSwapInterval(Handle, Int) { return 1; }
STAND_IN Bool eglWaitNative(Int) { return 1; }
STAND_IN Bool eglWaitGL() { return 1; }
STAND_IN Bool eglBindAPI(unsigned) { return 1; }
STAND_IN unsigned eglQueryAPI() { return opengl_api; }
