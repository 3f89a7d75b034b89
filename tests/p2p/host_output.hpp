// The test host's standard output: one line per event or answer, whole lines from any thread.
#pragma once

#include <string_view>

namespace p2p_host {

void print_line(std::string_view line);

}  // namespace p2p_host
