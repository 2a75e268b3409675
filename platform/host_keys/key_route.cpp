/*
 * Sorts a key press into one of four routes, testing the host's keys first, then the console
 * breaks, then the BIOS key names. The host or bios argument is filled in only for its own route,
 * so the caller must look at the result before reading either.
 */
#include "platform/host_keys/key_route.h"

namespace {

bool host_key_of(const KeyPress& k, HostKey& key)
{
    if (k.alt && !k.ctrl && k.name == "enter") {
        key = HostKey::fullscreen;
        return true;
    }
    if (k.alt && !k.ctrl && k.name == "pause") {
        key = HostKey::pause;
        return true;
    }
    // Alt must be up, so Ctrl+Alt+F5 is not a screenshot and goes on to the program as F5.
    if (k.ctrl && !k.alt) {
        const struct {
            const char* name;
            HostKey key;
        } keys[] = {{"f5", HostKey::screenshot}, {"f6", HostKey::wav}, {"f7", HostKey::video}, {"f8", HostKey::mute}};
        for (const auto& entry : keys)
            if (k.name == entry.name) {
                key = entry.key;
                return true;
            }
    }
    return false;
}

bool bios_key_of(const KeyPress& k, BiosKey& key)
{
    // Only the plain key names; the scripts' own (ctrl-c, ctrl-break) are not keys of a keyboard.
    if (k.name.empty() || k.name == "pause" || k.name == "cancel" || k.name.find('-') != std::string::npos)
        return false;
    if (!bios_key_by_name(k.name.c_str(), key)) return false;
    const char c = k.name[0];
    // Lower case letters lie 32 above the capitals: 'a' is 97, giving 65, 'A'. The scan code stays
    // the same.
    if (k.shift && k.name.size() == 1 && c >= 'a' && c <= 'z') key.character = static_cast<std::uint8_t>(key.character - 32);
    return true;
}

} // namespace

KeyRoute route_key(const KeyPress& press, HostKey& host, BiosKey& bios)
{
    if (host_key_of(press, host)) return KeyRoute::host;
    if ((press.ctrl && (press.name == "c" || press.name == "pause")) || press.name == "cancel")
        return KeyRoute::console_break;
    return bios_key_of(press, bios) ? KeyRoute::program : KeyRoute::none;
}
