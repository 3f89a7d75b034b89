// Extension "websocket": the client side of WebSocket connections (ws: only) for pages.
//
// Commands:
//   connect {url: "ws://host[:port][/path][?query]", headers?: {name: value, …}}
//     Resolves with the new connection's id (1, 2, …) once the handshake is done; rejects with
//     a text when the URL is invalid (wss: gets "wss is not supported") or connecting fails.
//     The request carries the given headers and never an Origin.
//   send {id, message}
//     Queues the message on the connection; resolves null once written. A Close message
//     performs the closing handshake with its code; after 10 s the socket is closed all the
//     same (a peer that reads nothing would hold it up for good). Rejects with "connection not
//     found" for an unknown or ended connection, with a text when the write fails, and when
//     more than 64 MiB already wait to be written.
//
// Messages, sent by pages and received as the event "websocket://{id}":
//   {"type":"Text","data":"…"}
//   {"type":"Binary","data":[0..255, …]}
//   {"type":"Ping","data":[…]}, {"type":"Pong","data":[…]}   (at most 125 bytes)
//   {"type":"Close","data":{"code":1000,"reason":"…"}}  or  {"type":"Close","data":null}
//     (pages send codes 1000..4999 and reasons of at most 123 bytes)
// A connection sends its pages every message it receives, up to 64 MiB each, and pings and
// pongs while its pages keep up (the stream answers pings itself). It reads no further while
// its pages have not handled 64 MiB or 64 of its events; one its pages could not take ends it.
// The last event of every connection is a Close: the peer's code and reason, or null data when
// the connection broke; by then the connection is gone.
#pragma once

#include <chrono>
#include <memory>

#include "framework/app.hpp"

namespace fw::extensions {

namespace websocket {
class ConnectionTable;
}

class WebSocketClient final : public Extension {
public:
    // `close_after`: how long a close the page asked for may take before the socket is closed.
    explicit WebSocketClient(std::chrono::milliseconds close_after = std::chrono::seconds(10));
    std::string_view name() const override { return "websocket"; }
    void handle(const AppHandle& app, std::string_view command, CommandCall call,
                const acl::Scope& scope) override;

private:
    std::shared_ptr<websocket::ConnectionTable> connections_;
    std::chrono::milliseconds close_after_;
};

}  // namespace fw::extensions
