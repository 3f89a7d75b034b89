// What one peer, or many, may hold of this program: a peer on the network must never be able
// to exhaust its descriptors or memory. Tests pass smaller values.
#pragma once

#include <chrono>
#include <cstddef>

namespace velmora {

struct PeerLimits {
    // Open connections at one time, handshaking ones included; any further connection is closed
    // as soon as it is accepted.
    std::size_t max_connections = 64;
    // Of those, from one remote address: one device cannot take the others' places.
    std::size_t max_connections_per_address = 8;
    // A connection that has neither received nor sent a message for this long is closed.
    std::chrono::milliseconds idle_timeout{120'000};
    // For the opening handshake, from the accept on, and for the closing handshake, from the
    // peer's close frame on; then the socket is closed.
    std::chrono::milliseconds handshake_timeout{10'000};
    // The pause after a failed accept (out of descriptors, say) before the next one.
    std::chrono::milliseconds accept_retry{100};
    // Bytes of one connection's events that may wait for the pages (until their handlers are
    // done) before the connection stops reading; it reads on once the pages have handled them,
    // so at most this plus one message waits.
    std::size_t page_backlog_max = std::size_t{64} << 20;
    // And events: each waits in the web view's queue, ahead of the pages' command answers.
    std::size_t page_events_max = 64;
    // Bytes of texts that may wait to be written to the peer; a text past them is refused.
    std::size_t outgoing_max = std::size_t{64} << 20;
};

}  // namespace velmora
