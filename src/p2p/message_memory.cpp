#include "p2p/message_memory.hpp"

#include <malloc.h>

namespace velmora {
namespace {

// Blocks below 4 MiB come from the heap, and up to twice that stays at the top of the heap
// before memory is returned: enough for the texts of several messages of a MiB in flight, and
// little held after start-up (larger blocks are mapped per use, as by default).
constexpr int mmap_threshold = 4 << 20;
constexpr int trim_threshold = 2 * mmap_threshold;

}  // namespace

void keep_message_memory() {
    mallopt(M_MMAP_THRESHOLD, mmap_threshold);
    mallopt(M_TRIM_THRESHOLD, trim_threshold);
}

}  // namespace velmora
