#pragma once

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace velmora {

// The peer link's listener task, started once when the application is ready.
boost::asio::awaitable<void> peer_listener(fw::AppHandle app);

}  // namespace velmora
