// The core modules that need GTK.
#include "framework/backend.hpp"
#include "framework/gtk/backend_state.hpp"

namespace fw::backend {

// TODO: the window and webview modules.
std::vector<std::unique_ptr<Extension>> platform_modules() {
    return {};
}

}  // namespace fw::backend
