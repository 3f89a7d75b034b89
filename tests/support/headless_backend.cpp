// The framework's backend without windows, for the tests, benchmarks and test hosts that run the
// portable parts alone. Each program that links it says how tasks reach its UI thread
// (`post_to_ui`, inline_ui.cpp for most) and where events go (`emit_to_pages`).
#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace fw::backend {

std::vector<std::unique_ptr<Extension>> platform_modules() {
    return {};
}
result<> prepare(const std::shared_ptr<Core>&) {
    return {};
}
int run(const std::shared_ptr<Core>&) {
    return 0;
}

}  // namespace fw::backend
