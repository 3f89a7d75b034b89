#include "p2p/listener.hpp"

namespace velmora {

// TODO: bind the peer port, advertise it over mDNS and accept peers.
boost::asio::awaitable<void> peer_listener(fw::AppHandle) {
    co_return;
}

}  // namespace velmora
