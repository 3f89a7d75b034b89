// The test host's standard output, one line per event or answer, whole lines from any thread;
// and its stand-in for the UI thread, which runs the events in order.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace p2p_host {

void print_line(std::string_view line);

// While held, events and posted tasks wait.
void hold_page(bool held);
// The next event that waits for its handling is not taken by the page.
void refuse_next_event();
bool take_refusal();
// Bytes of the event payloads waiting for the page thread now, and the most that ever waited.
std::pair<std::size_t, std::size_t> page_bytes();

}  // namespace p2p_host
