/*
 * Holds the one host, which it owns, and the list of frame consumers, which it only points to.
 */
#include "platform/machine/door.h"


namespace {

std::unique_ptr<Host> current;
std::vector<FrameConsumer*> consumers;

} // namespace

// Needs set_host first; until then host_if_set returns null.
Host& host() { return *current; }

Host* host_if_set() { return current.get(); }

void set_host(std::unique_ptr<Host> host) { current = std::move(host); }

void add_frame_consumer(FrameConsumer* consumer) { consumers.push_back(consumer); }

void clear_frame_consumers() { consumers.clear(); }

const std::vector<FrameConsumer*>& frame_consumers() { return consumers; }
