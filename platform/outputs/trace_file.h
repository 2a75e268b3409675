// The trace file (ZENOLITH_TRACE): the machine's trace lines written out in whole lines.
#pragma once

#include <string>

// Open the trace file (empty name: off). False when it cannot be written.
bool trace_open(const std::string& path);
void trace_close();
// Write out what is buffered.
void trace_flush();
