#include "commands.hpp"

namespace velmora {

// TODO: the five application commands.
bool dispatch_command(const fw::AppHandle&, fw::CommandCall&) {
    return false;
}

}  // namespace velmora
