// The platform's start on a desktop: the host's signals as console breaks.
#pragma once

// SIGINT, SIGTERM and SIGHUP as console breaks, and a file size limit that shows as a short write.
void install_break_handlers();
// The calling thread runs the program flow (true) or no longer does (false): after a console
// break, whatever it waits on is interrupted.
void program_flow_thread(bool running);
