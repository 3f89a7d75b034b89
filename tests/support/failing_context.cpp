// Takes the place of the shell's context builder in a test build whose context creation fails.
#include "context.hpp"

namespace velmora {

fw::result<fw::Context> build_context(const fw::AssetTable&) {
    return fw::error{"the test build refuses to create a context"};
}

}  // namespace velmora
