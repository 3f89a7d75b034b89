/*
 * Lets pages open WebSocket connections and send on them by id. A connect call is checked at once,
 * then a coroutine on a strand of its own performs the handshake, enters the connection in the
 * shared table, answers with the id and stays in the read loop until the connection ends. Send
 * calls look the id up in that table and leave the write and its answer to the connection. The
 * table is the state both sides share, so it has its own mutex, while the rest of a connection's
 * work stays on its strand.
 */
#include "framework/extensions/websocket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "framework/extensions/websocket_connection.hpp"
#include "framework/modules/command_args.hpp"
#include "framework/runtime.hpp"

namespace fw::extensions {
namespace websocket {

// The open connections by id. Thread-safe: connections end on runtime threads.
class ConnectionTable {
public:
    // Ids count up from 1 and are not reused after `remove`, so a stale id cannot reach a newer
    // connection.
    std::uint64_t add(std::shared_ptr<Connection> connection) {
        std::lock_guard lock(mutex_);
        open_.emplace(++last_id_, std::move(connection));
        return last_id_;
    }

    // Returns a shared pointer made under the lock, so the connection stays alive for the caller
    // even if `remove` runs right after; null for an unknown id.
    std::shared_ptr<Connection> find(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = open_.find(id);
        return it == open_.end() ? nullptr : it->second;
    }

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        open_.erase(id);
    }

private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Connection>> open_;
    std::uint64_t last_id_ = 0;
};

}  // namespace websocket

namespace {

using json = nlohmann::json;
namespace asio = boost::asio;

// Accepts a non-empty run of HTTP token characters: "X-Key" passes, "X Key" and "X:" do not. The
// parameter is an unsigned char because `isalnum` is undefined for negative values.
bool header_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// Line breaks would let a value start another header line. The length 3 is needed, as a plain
// literal would end at the NUL and leave it out of the set.
bool header_value(const std::string& value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The optional `headers` object; none when it is there but not an object of string values.
std::optional<websocket::Headers> headers_arg(const CommandCall& call) {
    const auto* args = std::get_if<json>(&call.args);
    websocket::Headers headers;
    if (args == nullptr || !args->is_object()) {
        return headers;
    }
    const auto given = args->find("headers");
    if (given == args->end() || given->is_null()) {
        return headers;
    }
    if (!given->is_object()) {
        return std::nullopt;
    }
    for (const auto& [name, value] : given->items()) {
        if (!value.is_string() || !header_name(name) ||
            !header_value(value.get_ref<const std::string&>())) {
            return std::nullopt;
        }
        headers.emplace_back(name, value.get<std::string>());
    }
    return headers;
}

// Takes its parameters by value, since the coroutine goes on after `connect` has returned and its
// references are gone. Its frame also holds the connection for as long as reading lasts.
asio::awaitable<void> run_connection(AppHandle app,
                                     std::shared_ptr<websocket::ConnectionTable> connections,
                                     websocket::Endpoint endpoint, websocket::Headers headers,
                                     std::chrono::milliseconds close_after, Responder responder) {
    auto opened =
        co_await websocket::open_connection(std::move(endpoint), std::move(headers), close_after);
    if (!opened) {
        responder.reject_text(opened.err().message);
        co_return;
    }
    auto connection = std::move(opened).value();
    // Entered before the answer goes out, so a page can send as soon as it has the id.
    const std::uint64_t id = connections->add(connection);
    responder.resolve(std::to_string(id));
    const std::string event = "websocket://" + std::to_string(id);
    // Named, not a temporary of the co_await: GCC 12 mishandles non-trivial temporaries there.
    websocket::Deliver deliver = [app, event](EventPayload payload,
                                              std::function<void(bool handed)> handled) {
        app.emit(event, std::move(payload), std::move(handled));
    };
    const auto end = co_await connection->read_all(std::move(deliver));
    // Gone before the page hears of the close, so a page that reacts to it finds no connection.
    connections->remove(id);
    // Waited on like the messages, which it must not overtake.
    app.emit(event, websocket::event_payload(end), [](bool) {});
}

void connect(const AppHandle& app, std::shared_ptr<websocket::ConnectionTable> connections,
             std::chrono::milliseconds close_after, CommandCall call) {
    const auto url = modules::string_arg(call, "url");
    if (!url) {
        return modules::reject_argument(call, "url", "a string");
    }
    auto headers = headers_arg(call);
    if (!headers) {
        return modules::reject_argument(call, "headers",
                                        "an object of header names and single-line string values");
    }
    // URL errors are answered here, before a strand or coroutine exists; failures to connect are
    // answered later by `run_connection`.
    auto endpoint = websocket::parse_url(*url);
    if (!endpoint) {
        return call.responder.reject_text(endpoint.err().message);
    }
    // Each connection runs on its own strand: its reads, writes and queue never race.
    asio::co_spawn(asio::make_strand(runtime::io()),
                   run_connection(app, std::move(connections), std::move(endpoint).value(),
                                  std::move(*headers), close_after, std::move(call.responder)),
                   asio::detached);
}

void send(websocket::ConnectionTable& connections, CommandCall call) {
    const auto* args = std::get_if<json>(&call.args);
    // An id also proves that `args` points to an object, which the lookup of `message` below
    // relies on.
    const auto id = args != nullptr && args->is_object() && args->contains("id")
                        ? websocket::whole_number((*args)["id"])
                        : std::nullopt;
    if (!id) {
        return modules::reject_argument(call, "id", "a connection id");
    }
    // Stands in for a missing message, so that `parse_message` judges it as JSON null. Being const
    // like `*given`, it lets the conditional yield a reference, and a large message is not copied.
    static const json none;
    const auto given = args->find("message");
    auto message = websocket::parse_message(given == args->end() ? none : *given);
    if (!message) {
        return call.responder.reject_text("invalid args `message` for command `" + call.name +
                                          "`: " + message.err().message);
    }
    auto connection = connections.find(*id);
    if (!connection) {
        return call.responder.reject_text("connection not found");
    }
    connection->send(std::move(message).value(), std::move(call.responder));
}

}  // namespace

// The table is shared because each connection's coroutine holds it too and removes its id at the
// end, even if this object is gone by then.
WebSocketClient::WebSocketClient(std::chrono::milliseconds close_after)
    : connections_(std::make_shared<websocket::ConnectionTable>()), close_after_(close_after) {}

void WebSocketClient::handle(const AppHandle& app, std::string_view command, CommandCall call,
                             const acl::Scope& scope) {
    if (command == "connect") {
        connect(app, connections_, close_after_, std::move(call));
    } else if (command == "send") {
        send(*connections_, std::move(call));
    } else {
        Extension::handle(app, command, std::move(call), scope);
    }
}

}  // namespace fw::extensions
