// The core modules that need GTK.
#include "framework/backend.hpp"
#include "framework/gtk/webview_module.hpp"
#include "framework/gtk/window_module.hpp"

namespace fw::backend {

// Each call builds new modules, which the caller then owns. They are pushed one by one because an
// initialiser list would have to copy the unique_ptrs.
std::vector<std::unique_ptr<Extension>> platform_modules() {
    std::vector<std::unique_ptr<Extension>> modules;
    modules.push_back(std::make_unique<gtk::WindowModule>());
    modules.push_back(std::make_unique<gtk::WebviewModule>());
    return modules;
}

}  // namespace fw::backend
