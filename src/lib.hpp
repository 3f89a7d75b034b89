// Start-up and run of the desktop program.
#pragma once

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/result.hpp"

namespace velmora {

// Assembles the application, builds its context on a thread of its own and runs the event
// loop; the process ends inside it.
[[noreturn]] void run();

// The body of the context-creation thread.
fw::result<fw::Context> context_thread_main();

// The start-up hook: starts the peer link in the background.
fw::result<> on_setup(fw::App& app);

// The run-event hook: withdraws the mDNS advertisement on exit.
void on_run_event(const fw::AppHandle& app, const fw::RunEvent& event);

}  // namespace velmora
