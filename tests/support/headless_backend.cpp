// The framework's backend without windows, for the tests and benchmarks that run the portable
// parts alone. Each program that links it says where events go (`emit_to_pages`).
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
void post_to_ui(std::function<void()> fn) {
    fn();
}

}  // namespace fw::backend
