// Extension "websocket": the client side of WebSocket connections for pages.
#pragma once

#include "framework/app.hpp"

namespace fw::extensions {

class WebSocketClient final : public Extension {
public:
    std::string_view name() const override { return "websocket"; }
};

}  // namespace fw::extensions
