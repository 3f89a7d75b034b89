#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "framework/app.hpp"
#include "p2p/peer_limits.hpp"

namespace velmora {

// The peer link's listener task, started once when the application is ready: binds every IPv4
// interface on a port the system chooses, publishes the port and the device name, starts the
// mDNS worker and accepts peers for the rest of the process. A failed bind leaves the link off.
boost::asio::awaitable<void> peer_listener(fw::AppHandle app);

// Hands every accepted connection, numbered from 1 in accept order, to its own `peer_server`
// on a strand of its own, up to `limits.max_connections` open at a time and
// `limits.max_connections_per_address` of them from one remote address; one beyond them is
// closed at once and gets no number. A failed accept is retried after a pause. Returns only
// when the listener is closed.
boost::asio::awaitable<void> accept_peers(boost::asio::ip::tcp::acceptor listener,
                                          fw::AppHandle app, PeerLimits limits = {});

// "velmora-{device name with every '.' turned into '-'}-{device id}".
std::string instance_name(std::string device_name, const std::string& device_id);

}  // namespace velmora
