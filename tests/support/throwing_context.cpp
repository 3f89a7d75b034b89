// Takes the place of the shell's context builder in a test build whose context creation throws
// a value that is no exception.
#include "context.hpp"

namespace velmora {

fw::result<fw::Context> build_context(const fw::AssetTable&) {
    throw 42;
}

}  // namespace velmora
