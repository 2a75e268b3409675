// The hosts of this build, chosen by the settings from a table.
#pragma once

#include <memory>

#include "platform/machine/door.h"
#include "platform/settings/settings.h"

// The host ZENOLITH_VIDEO names: window (the default) or headless.
std::unique_ptr<Host> make_host(const HostSettings& settings);
