// The seam to the platform backend (framework/gtk/ on Linux), chosen at build time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/event_payload.hpp"
#include "framework/result.hpp"

namespace fw {

struct Core;
class Extension;

namespace backend {

// Prepares the platform for the built application (called by Builder::build).
result<> prepare(const std::shared_ptr<Core>& core);

// Runs the event loop until the application exits; returns the exit code.
int run(const std::shared_ptr<Core>& core);

// The core modules that need the platform (window, webview).
std::vector<std::unique_ptr<Extension>> platform_modules();

// Runs `fn` on the main thread. Thread-safe.
void post_to_ui(std::function<void()> fn);

// Called once on the main thread when every page is done with an event: its handlers have run
// and the promises they returned have settled. False when a page could not take it.
using Handled = std::function<void(bool handed)>;

// Delivers an event to every page. Thread-safe. With `handled`, the event waits in a page that
// is still loading or does not listen for it yet, and is handed over once it listens.
void emit_to_pages(std::string event, EventPayload payload, Handled handled = nullptr);

}  // namespace backend
}  // namespace fw
