// Posted tasks run at once on the caller's thread: programs without a UI thread of their own.
#include "framework/backend.hpp"

namespace fw::backend {

void post_to_ui(std::function<void()> fn) {
    fn();
}

}  // namespace fw::backend
