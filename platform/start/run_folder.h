// The run's folder as the program finds it under DOS, one program at a time: the program opens
// ZENOLITH.EXE and ZENOLITH.DAT there and writes ZENOLITH.PAL there.
#pragma once

#include <string>

#include "platform/settings/settings.h"

// Claims the current folder for this run until the process ends. False, with why in error, when
// another run holds it (it would cut and rewrite ZENOLITH.PAL under this one).
bool claim_run_folder(std::string& error);

// The host's outputs (trace, WAV, recording, capture folder) must name none of the run's own
// files (ZENOLITH.EXE, ZENOLITH.DAT, ZENOLITH.PAL, COMMAND.COM of the current folder) nor the same
// file as another output, by whatever path. False, with one line naming the variables in error.
bool outputs_stay_apart(const HostSettings& settings, std::string& error);
