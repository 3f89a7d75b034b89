#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/core.hpp"
#include "framework/extensions/websocket.hpp"
#include "framework/extensions/websocket_url.hpp"
#include "support/fake_backend.hpp"
#include "support/websocket_frames.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

// What the server saw of the one client it served.
struct Seen {
    // Records only whether the header was present, since a client outside a browser is expected to
    // send none.
    bool origin = false;
    std::string test_header;
    std::string target;
    ws::close_reason close;                       // the client's close frame, if any
    std::vector<websocket_frames::Frame> frames;  // the first message, when recorded
};

// A server for one client on 127.0.0.1, on its own thread. It echoes messages, and on the
// texts "ping:…", "binary", "close" and "drop" sends a ping, sends bytes, closes with 4001
// "bye", or cuts the TCP connection without a close frame. A refusing server answers the
// handshake with 403; a recording one reads the client's first message frame by frame; a
// flooding one first sends `flood_texts` numbered texts, each after a ping; a stalling one
// never reads after the handshake.
class Server {
public:
    enum class Mode { echo, refuse, record_frames, flood, stall };
    static constexpr int flood_texts = 300;

    // Port 0 lets the system pick a free port. The socket listens before the constructor returns,
    // so a client can connect at once even if the thread has not begun to accept. The coroutine is
    // spawned before run, because run returns immediately when it has no work.
    explicit Server(Mode mode = Mode::echo) {
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        asio::co_spawn(io_, serve(mode), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping comes first: a coroutine still waiting for a client, a message or the hour-long
    // timer would otherwise keep run, and so the join, from returning.
    ~Server() {
        io_.stop();
        thread_.join();
    }

    std::string url(const std::string& path = "/") const {
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }

    // Waits until the client is gone; a guard against a hang, not a speed limit.
    Seen seen() {
        // The future gives its value once, so a test may call this a single time per server. It
        // becomes ready when serve has finished with the client, which means the client must be
        // closed or refused first.
        if (seen_future_.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the server's client did not end";
            return {};
        }
        return seen_future_.get();
    }

private:
    // Serves one client from accept to end: reads the upgrade request, answers it, does what the
    // mode asks, then falls into the echo loop. The observations are collected in a local and
    // published through the promise at the end, so the test thread never reads them while they
    // change.
    asio::awaitable<void> serve(Mode mode) {
        Seen seen;
        tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // The request is read by hand so that its headers and target can be recorded; the same
        // request is then given to the stream's accept, which must not read it from the socket
        // again.
        co_await http::async_read(socket, buffer, request, asio::use_awaitable);
        seen.origin = request.count(http::field::origin) > 0;
        seen.test_header = std::string(request["X-Test"]);
        seen.target = std::string(request.target());
        if (mode == Mode::refuse) {
            http::response<http::string_body> refusal(http::status::forbidden, request.version());
            // Sets the content length for the empty body, so the client can tell where the refusal
            // ends.
            refusal.prepare_payload();
            co_await http::async_write(socket, refusal, asio::use_awaitable);
            seen_.set_value(seen);
            co_return;
        }
        ws::stream<tcp::socket> stream(std::move(socket));
        co_await stream.async_accept(request, asio::use_awaitable);
        // Reading goes to the TCP socket below the stream, because the stream would join the
        // frames and hide their sizes. The loop further down then reads what follows the first
        // message, normally the close frame.
        if (mode == Mode::record_frames) {
            // Blocks this server's only thread, which serves nobody else.
            seen.frames = websocket_frames::read_message_frames(stream.next_layer());
        }
        if (mode == Mode::flood) {
            for (int i = 0; i < flood_texts; ++i) {
                // The ping before each text makes up to 600 events out of 300 texts, so the client
                // has to cope with messages it may skip between those it must deliver.
                co_await stream.async_ping({}, asio::use_awaitable);
                co_await stream.async_write(asio::buffer(std::to_string(i)), asio::use_awaitable);
            }
        }
        // No read is pending during this wait, so the client's data fills the socket buffers and
        // its writes stop making progress.
        if (mode == Mode::stall) {
            asio::steady_timer forever(stream.get_executor(), std::chrono::hours(1));
            co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        for (;;) {
            beast::flat_buffer message;
            auto [ec, size] =
                co_await stream.async_read(message, asio::as_tuple(asio::use_awaitable));
            // Ends on a close frame as well as on a broken connection. The reason is filled in the
            // first case and stays empty in the second.
            if (ec) {
                seen.close = stream.reason();
                break;
            }
            const std::string text = beast::buffers_to_string(message.data());
            if (text.starts_with("ping:")) {
                // The text after the five characters of "ping:" becomes the payload, so "ping:hi"
                // sends the bytes 104 and 105.
                co_await stream.async_ping(ws::ping_data(text.substr(5)), asio::use_awaitable);
            } else if (text == "binary") {
                const unsigned char bytes[] = {0, 1, 254, 255};
                // The message type is a setting of the stream that lasts beyond one write, which
                // is why the echo branch below sets it anew from the type it received.
                stream.binary(true);
                co_await stream.async_write(asio::buffer(bytes), asio::use_awaitable);
            } else if (text == "close") {
                // The server starts this close itself and leaves the loop, so the recorded close
                // reason is not filled on this path.
                co_await stream.async_close(ws::close_reason(ws::close_code{4001}, "bye"),
                                            asio::use_awaitable);
                break;
            } else if (text == "drop") {
                stream.next_layer().close();
                break;
            } else {
                stream.text(stream.got_text());
                co_await stream.async_write(message.data(), asio::use_awaitable);
            }
        }
        seen_.set_value(seen);
    }

    // Order matters here: the acceptor is built from the io context and the future from the
    // promise, so each must follow what it uses.
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::promise<Seen> seen_;
    std::future<Seen> seen_future_ = seen_.get_future();
    std::thread thread_;
};

// The outcome of one command: json holds the result when ok is true and the rejection, also as
// JSON, when it is false.
struct Answer {
    bool ok = false;
    std::string json;
};

class WebSocket : public testing::Test {
protected:
    // The program's own close time by default: a close handshake on a loaded machine may take
    // far longer than a test of the close time itself waits.
    explicit WebSocket(std::chrono::milliseconds close_after = 10s) : extension_{close_after} {
        // The list of events is shared by the whole process, while each test has a new extension
        // that numbers its connections from 1. Left-over events of an earlier connection 1 would
        // be counted as this test's own.
        std::lock_guard lock(fake_backend::emitted_mutex());
        fake_backend::emitted().clear();
    }

    // A connection still open when the test ends would go on emitting while the process tears
    // down the fake backend's statics.
    ~WebSocket() override {
        // Holding is switched off before the release, so that messages emitted from here on are
        // not held again and the Close events awaited below can come.
        fake_backend::hold_pages(false);
        fake_backend::release_pages(true);
        // A connection that has already ended needs no special case: the send is merely rejected,
        // and its Close event is in the list, so the wait returns at once.
        for (const auto& id : opened_) {
            call("send",
                 {{"id", json::parse(id)}, {"message", {{"type", "Close"}, {"data", nullptr}}}});
            events_until_close(id);
        }
    }

    // Makes one call to the extension, as the framework would, without waiting for its answer.
    std::future<Answer> start(std::string_view command, json args) {
        // The callback shares ownership of the promise because the answer may come after this
        // function has returned. Separate futures let a test queue several sends before it waits
        // for the first.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        extension_.handle(
            app_, command,
            fw::CommandCall{"plugin:websocket|" + std::string(command), std::move(args),
                            fw::Responder([promise](bool ok, std::string text) {
                                promise->set_value({ok, std::move(text)});
                            }),
                            "main", "main", true},
            {});
        return future;
    }

    // The deadline is a guard against a hang, not a speed limit.
    static Answer answer(std::future<Answer> future) {
        // On a timeout the placeholder text shows up in the caller's comparison, so the test fails
        // with a readable reason instead of hanging.
        if (future.wait_for(20s) != std::future_status::ready) {
            return {false, "no answer"};
        }
        return future.get();
    }

    Answer call(std::string_view command, json args) {
        return answer(start(command, std::move(args)));
    }

    // Returns the id as JSON text, such as "1", which serves both as the end of the event name
    // and, parsed again, as the number in later calls. A failed connect is not remembered for the
    // destructor, and its rejection text is returned.
    std::string connect(const std::string& url) {
        Answer connected = call("connect", {{"url", url}});
        EXPECT_TRUE(connected.ok) << connected.json;
        if (connected.ok) {
            opened_.push_back(connected.json);
        }
        return connected.json;
    }

    // Both arguments are JSON texts; the message is the whole object with its type and data, not
    // just the text to send.
    Answer send(const std::string& id, const std::string& message) {
        return call("send", {{"id", json::parse(id)}, {"message", json::parse(message)}});
    }

    // The payloads of the connection's events once `count` have come, or all there are when
    // they do not come (the deadline is a guard against a hang, not a speed limit).
    static std::vector<json> events(const std::string& id, std::size_t count) {
        std::vector<json> payloads;
        // Looks up to 2000 times with 10 ms between, about 20 s. The list is rebuilt in each
        // round, so nothing is counted twice, and the lock is dropped before sleeping so that the
        // connection can add events. A count of 0 takes one snapshot without waiting.
        for (int attempt = 0; attempt < 2000; ++attempt) {
            payloads.clear();
            {
                std::lock_guard lock(fake_backend::emitted_mutex());
                for (const auto& [event, payload] : fake_backend::emitted()) {
                    if (event == "websocket://" + id) {
                        payloads.push_back(json::parse(payload));
                    }
                }
            }
            if (payloads.size() >= count) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return payloads;
    }

    // The texts among the connection's events, in order.
    static std::vector<std::string> texts(const std::string& id) {
        // Leaves out pings and the Close event, so a test can compare the texts alone when the
        // number of pings is not fixed.
        std::vector<std::string> found;
        std::lock_guard lock(fake_backend::emitted_mutex());
        for (const auto& [event, payload] : fake_backend::emitted()) {
            const json message = json::parse(payload);
            if (event == "websocket://" + id && message["type"] == "Text") {
                found.push_back(message["data"]);
            }
        }
        return found;
    }

    // The connection's events once its Close event has come, or all there are when it does not
    // come (the deadline is a guard against a hang, not a speed limit).
    static std::vector<json> events_until_close(const std::string& id) {
        // Tests the last event only, relying on Close being the final event of a connection. The
        // snapshot may be empty at first, hence the check before back.
        std::vector<json> found = events(id, 0);
        for (int attempt = 0; attempt < 2000 && (found.empty() || found.back()["type"] != "Close");
             ++attempt) {
            std::this_thread::sleep_for(10ms);
            found = events(id, 0);
        }
        return found;
    }

    // Counts without parsing the payloads or waiting, for checks of an upper bound at one moment.
    static std::size_t event_count(const std::string& id) {
        std::lock_guard lock(fake_backend::emitted_mutex());
        return std::count_if(
            fake_backend::emitted().begin(), fake_backend::emitted().end(),
            [&](const auto& emitted) { return emitted.first == "websocket://" + id; });
    }

    fw::AppHandle app_{std::make_shared<fw::Core>()};
    fw::extensions::WebSocketClient extension_;
    // Filled by connect only. A test that calls the command directly has to wait for its own Close
    // event.
    std::vector<std::string> opened_;
};

json event(const char* text) {
    return json::parse(text);
}

TEST_F(WebSocket, EchoesQueuedTextsInOrderAndNumbersConnectionsFromOne) {
    Server first;
    Server second;
    ASSERT_EQ(connect(first.url()), "1");
    ASSERT_EQ(connect(second.url()), "2");
    // All three are queued before the first is written. A text with a NUL reaches the page
    // inside its JSON, the others beside it.
    const std::string with_nul("t\0\"\\\xc3\xa9", 6);
    // The server echoes the first three texts and answers the fourth with a close of code 4001, so
    // the events are three texts and then that Close. The explicit length 6 of the text above
    // keeps the bytes after its NUL.
    std::vector<std::future<Answer>> sends;
    for (const std::string& text :
         {std::string("one"), std::string("two"), with_nul, std::string("close")}) {
        sends.push_back(
            start("send", {{"id", 1}, {"message", {{"type", "Text"}, {"data", text}}}}));
    }
    for (auto& sent : sends) {
        EXPECT_EQ(answer(std::move(sent)).json, "null");
    }
    // The second connection is still open although the first was closed by its server, which shows
    // that the two do not share their state.
    EXPECT_EQ(send("2", R"({"type":"Close","data":{"code":1000,"reason":""}})").json, "null");

    EXPECT_EQ(
        events("1", 4),
        (std::vector<json>{event(R"({"type":"Text","data":"one"})"),
                           event(R"({"type":"Text","data":"two"})"),
                           json{{"type", "Text"}, {"data", with_nul}},
                           event(R"({"type":"Close","data":{"code":4001,"reason":"bye"}})")}));
    EXPECT_EQ(events("2", 1),
              std::vector<json>{event(R"({"type":"Close","data":{"code":1000,"reason":""}})")});
}

TEST_F(WebSocket, DeliversPingsPongsBinaryAndTheServersClose) {
    Server server;
    const std::string id = connect(server.url());
    // The server handles these in turn, so the events keep their order: its ping "hi", the
    // automatic pong to 1, 2, 3, its four bytes, the echo of 7, 0, 255, and its close.
    for (const char* message :
         {R"({"type":"Text","data":"ping:hi"})", R"({"type":"Ping","data":[1,2,3]})",
          R"({"type":"Text","data":"binary"})", R"({"type":"Binary","data":[7,0,255]})",
          R"({"type":"Text","data":"close"})"}) {
        EXPECT_EQ(send(id, message).json, "null") << message;
    }
    EXPECT_EQ(
        events(id, 5),
        (std::vector<json>{event(R"({"type":"Ping","data":[104,105]})"),
                           event(R"({"type":"Pong","data":[1,2,3]})"),
                           event(R"({"type":"Binary","data":[0,1,254,255]})"),
                           event(R"({"type":"Binary","data":[7,0,255]})"),
                           event(R"({"type":"Close","data":{"code":4001,"reason":"bye"}})")}));
    // The connection is gone once its Close event has been sent.
    EXPECT_EQ(send(id, R"({"type":"Text","data":"late"})").json, "\"connection not found\"");
}

TEST_F(WebSocket, HandshakeCarriesThePagesHeadersButNoOriginAndCloseSendsItsCode) {
    Server server;
    // Calls the command directly because the connect helper passes no headers. The id is therefore
    // not closed by the fixture; the wait for the Close event at the end takes that place.
    Answer connected =
        call("connect", {{"url", server.url("/room one?x=1")}, {"headers", {{"X-Test", "yes"}}}});
    ASSERT_TRUE(connected.ok) << connected.json;
    EXPECT_EQ(send(connected.json, R"({"type":"Close","data":{"code":1000,"reason":"done"}})").json,
              "null");
    const Seen seen = server.seen();
    EXPECT_FALSE(seen.origin);
    EXPECT_EQ(seen.test_header, "yes");
    EXPECT_EQ(seen.target, "/room%20one?x=1");
    // The server sees the reason "done", while the page's event below has an empty one: the event
    // tells what the server's close frame said, not what the page sent.
    EXPECT_EQ(seen.close.code, 1000);
    EXPECT_EQ(seen.close.reason, "done");
    EXPECT_EQ(events(connected.json, 1),
              std::vector<json>{event(R"({"type":"Close","data":{"code":1000,"reason":""}})")});
}

TEST_F(WebSocket, BrokenConnectionEndsWithACloseWithoutData) {
    Server server;
    const std::string id = connect(server.url());
    // The write's own answer races with the drop it causes, so only the event counts.
    send(id, R"({"type":"Text","data":"drop"})");
    // No close frame arrived, so there is no code or reason to report and the data is null.
    EXPECT_EQ(events(id, 1), std::vector<json>{event(R"({"type":"Close","data":null})")});
}

TEST_F(WebSocket, ConnectFailuresRejectWithTheReason) {
    std::string closed_port;
    {
        // Binding to port 0 yields a free port, and leaving the scope closes it again, so the
        // connect below finds nobody listening there.
        asio::io_context io;
        tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        closed_port = std::to_string(acceptor.local_endpoint().port());
    }
    EXPECT_EQ(call("connect", {{"url", "ws://127.0.0.1:" + closed_port}}).json,
              "\"failed to connect to 127.0.0.1:" + closed_port + ": Connection refused\"");

    Server refusing(Server::Mode::refuse);
    Answer declined = call("connect", {{"url", refusing.url()}});
    EXPECT_FALSE(declined.ok);
    // The expected start stops before the port, which the system chose.
    EXPECT_THAT(declined.json, testing::StartsWith("\"WebSocket handshake with 127.0.0.1:"));
    EXPECT_THAT(declined.json, testing::EndsWith("(HTTP 403)\""));

    // Neither of these needs a server, since the arguments are refused first. The line break in
    // the header value would otherwise let "B: 2" become a header of its own.
    EXPECT_EQ(call("connect", {{"url", "wss://127.0.0.1/"}}).json, "\"wss is not supported\"");
    EXPECT_EQ(
        call("connect", {{"url", "ws://127.0.0.1/"}, {"headers", {{"X-A", "1\r\nB: 2"}}}}).json,
        "\"invalid args `headers` for command `plugin:websocket|connect`: expected an object of "
        "header names and single-line string values\"");
}

// Takes the connection helpers from the fixture and the size with its expected frames from the
// parameter.
class SentLongText : public WebSocket, public testing::WithParamInterface<websocket_frames::Cut> {};

TEST_P(SentLongText, LeavesInFramesOfAtMost16MiB) {
    Server server(Server::Mode::record_frames);
    const std::string id = connect(server.url());
    const std::string text = websocket_frames::text_of_size(GetParam().size);
    const json message = {{"type", "Text"}, {"data", text}};
    EXPECT_EQ(call("send", {{"id", json::parse(id)}, {"message", message}}).json, "null");
    // The server publishes its frames only after its loop has ended, and this close is what ends
    // it; without it the wait in seen would run into its limit.
    EXPECT_EQ(send(id, R"({"type":"Close","data":null})").json, "null");
    const Seen seen = server.seen();
    EXPECT_EQ(websocket_frames::shapes(seen.frames),
              websocket_frames::text_frames(GetParam().frames));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both long texts on a failure.
    EXPECT_TRUE(websocket_frames::joined_payload(seen.frames) == text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SentLongText, testing::ValuesIn(websocket_frames::long_texts));

TEST_F(WebSocket, StopsReadingWhileThePageIsBehindAndLosesNothing) {
    // Pages are held before connecting, so the very first event already counts as waiting.
    fake_backend::hold_pages(true);
    Server server(Server::Mode::flood);
    const std::string id = connect(server.url());
    // The server's pings and texts come far faster than a held page takes them: the connection
    // stops at its bound of events; pings reach the page only while it keeps up.
    events(id, 64);
    // Time for a client that ignored the bound to run past it; without the pause the count could
    // be taken just as the 64th event arrives.
    std::this_thread::sleep_for(100ms);
    // The bound, and the one text that the read under way ends with.
    EXPECT_LE(event_count(id), 65U);
    // The 300 texts "0" to "299" must arrive complete and in order. Pings are left out of the
    // comparison, as the connection may skip them while the page is behind.
    std::vector<std::string> wanted;
    for (int i = 0; i < Server::flood_texts; ++i) {
        wanted.push_back(std::to_string(i));
    }
    // A bounded loop: each round hands over what waits, and the connection reads on.
    for (int round = 0; round < 2000 && texts(id).size() < wanted.size(); ++round) {
        fake_backend::release_pages(true);
        std::this_thread::sleep_for(1ms);
    }
    // From here messages pass without being held, and the last release hands over what still
    // waits, so the Close event can follow.
    fake_backend::hold_pages(false);
    fake_backend::release_pages(true);
    EXPECT_EQ(texts(id), wanted);
    EXPECT_EQ(send(id, R"({"type":"Close","data":{"code":1000,"reason":""}})").json, "null");
    EXPECT_EQ(events_until_close(id).back(),
              event(R"({"type":"Close","data":{"code":1000,"reason":""}})"));
}

TEST_F(WebSocket, AMessageThePageCannotTakeEndsTheConnection) {
    fake_backend::hold_pages(true);
    Server server(Server::Mode::flood);
    const std::string id = connect(server.url());
    events(id, 64);
    // False here, where the other tests pass true, makes the waiting messages fail instead of
    // arrive, and that failure has to end the connection.
    fake_backend::release_pages(false);
    fake_backend::hold_pages(false);
    // The connection ends without reading on: its last event is a Close of a broken one.
    EXPECT_EQ(events_until_close(id).back(), event(R"({"type":"Close","data":null})"));
    // The server had 300 texts to send; fewer in the list shows that the connection did not go on
    // reading after the failure.
    EXPECT_LT(texts(id).size(), std::size_t{Server::flood_texts});
    EXPECT_EQ(send(id, R"({"type":"Text","data":"late"})").json, "\"connection not found\"");
}

class ShortCloseTime : public WebSocket {
protected:
    // Replaces the default of 10 s, so the test that depends on the close time running out stays
    // short.
    ShortCloseTime() : WebSocket(200ms) {}
};

TEST_F(ShortCloseTime, ACloseBehindWritesToAPeerThatDoesNotReadStillEndsTheConnection) {
    Server server(Server::Mode::stall);
    const std::string id = connect(server.url());
    // Far more than the socket buffers hold: the first write stays in progress.
    const json big = {{"type", "Text"}, {"data", std::string(std::size_t{24} << 20, 'x')}};
    // Each text is 24 MiB. The first is being written and does not count as waiting; the second
    // waits with 24 MiB and the third with 48 MiB in all. The fourth would make 72 MiB and is
    // refused at once, if it were sent; here the Close takes its place.
    auto stuck = start("send", {{"id", json::parse(id)}, {"message", big}});
    auto refused = start("send", {{"id", json::parse(id)}, {"message", big}});
    auto over = start("send", {{"id", json::parse(id)}, {"message", big}});
    auto closed = start(
        "send", {{"id", json::parse(id)}, {"message", {{"type", "Close"}, {"data", nullptr}}}});
    // 48 MiB wait already: a third large text would take them past 64 MiB.
    EXPECT_EQ(answer(std::move(over)).json,
              "\"failed to send: more than 64 MiB wait to be written\"");
    // The server never reads, so the close time runs out and the connection is cut. The write in
    // progress, the waiting one and the close itself are all rejected, so no caller is left
    // without an answer.
    EXPECT_FALSE(answer(std::move(stuck)).ok);
    EXPECT_FALSE(answer(std::move(refused)).ok);
    EXPECT_FALSE(answer(std::move(closed)).ok);
    EXPECT_EQ(events(id, 1), std::vector<json>{event(R"({"type":"Close","data":null})")});
}

// One set of arguments as JSON text with the message its rejection must hold.
struct SendCase {
    std::string args;
    std::string rejection;  // "connection not found": the arguments were accepted
};

class SendArguments : public WebSocket, public testing::WithParamInterface<SendCase> {};

TEST_P(SendArguments, AreCheckedBeforeTheConnection) {
    // No connection is opened here, so even valid arguments are rejected. Which rejection comes
    // tells how far the call got: a complaint about the arguments, or the failed search for
    // connection 9.
    const Answer answer = call("send", json::parse(GetParam().args));
    EXPECT_FALSE(answer.ok);
    // The rejection is a JSON string; parsing it removes the quotes and escapes, so the table can
    // hold plain text.
    EXPECT_EQ(json::parse(answer.json).get<std::string>(), GetParam().rejection);
}

const std::string bad_message =
    "invalid args `message` for command `plugin:websocket|send`: expected "
    "{\"type\":\"Text\",\"data\":string}, {\"type\":\"Binary\"|\"Ping\"|\"Pong\",\"data\":[bytes]} "
    "or {\"type\":\"Close\",\"data\":{\"code\":1000..4999,\"reason\":string} or null}";
const std::string bad_id =
    "invalid args `id` for command `plugin:websocket|send`: expected a connection id";

// Builds the arguments in code for payloads whose length matters and would be unwieldy to write
// out as a literal.
std::string message_args(const json& message) {
    return json{{"id", 9}, {"message", message}}.dump();
}

// The limits are tried on both sides: 125 bytes in a ping pass and 126 do not; code 4999 passes
// and 999 does not. A close frame also holds at most 125 bytes, of which the code takes two, which
// leaves 123 for the reason, so 124 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendArguments,
    testing::Values(
        SendCase{R"({"id":9,"message":{"type":"Text","data":""}})", "connection not found"},
        SendCase{R"({"id":9,"message":{"type":"Binary","data":[0,255]}})", "connection not found"},
        SendCase{R"({"id":9,"message":{"type":"Pong","data":[]}})", "connection not found"},
        SendCase{R"({"id":9,"message":{"type":"Close","data":null}})", "connection not found"},
        SendCase{R"({"id":9,"message":{"type":"Close","data":{"code":4999}}})",
                 "connection not found"},
        SendCase{message_args({{"type", "Ping"}, {"data", std::vector<int>(125, 1)}}),
                 "connection not found"},
        SendCase{R"({"id":"9","message":{"type":"Text","data":"x"}})", bad_id},
        SendCase{R"({"id":-1,"message":{"type":"Text","data":"x"}})", bad_id},
        SendCase{R"({"message":{"type":"Text","data":"x"}})", bad_id},
        SendCase{R"({"id":9})", bad_message},
        SendCase{R"({"id":9,"message":{"type":"text","data":"x"}})", bad_message},
        SendCase{R"({"id":9,"message":{"type":"Text","data":[1]}})", bad_message},
        SendCase{R"({"id":9,"message":{"type":"Binary","data":[256]}})", bad_message},
        SendCase{R"({"id":9,"message":{"type":"Binary","data":"AAE="}})", bad_message},
        SendCase{R"({"id":9,"message":{"type":"Close","data":{"code":999}}})", bad_message},
        SendCase{R"({"id":9,"message":{"type":"Close","data":{"code":1000,"reason":5}}})",
                 bad_message},
        SendCase{message_args({{"type", "Ping"}, {"data", std::vector<int>(126, 1)}}),
                 "invalid args `message` for command `plugin:websocket|send`: a ping or pong holds "
                 "at most 125 bytes"},
        SendCase{message_args({{"type", "Close"},
                               {"data", {{"code", 1000}, {"reason", std::string(124, 'r')}}}}),
                 "invalid args `message` for command `plugin:websocket|send`: a close reason "
                 "holds at most 123 bytes"}));

struct UrlCase {
    const char* url;
    // The endpoint's parts, or the rejection in `host` when the others are null.
    const char* host;
    // Null marks a case that must be rejected; the test branches on this field alone, so an
    // accepted URL has to list its port even when it is the default.
    const char* port = nullptr;
    const char* host_header = nullptr;
    const char* target = nullptr;
};

class Urls : public testing::TestWithParam<UrlCase> {};

TEST_P(Urls, ReadIntoEndpointsOrRejections) {
    const UrlCase& c = GetParam();
    const auto endpoint = fw::extensions::websocket::parse_url(c.url);
    if (c.port == nullptr) {
        // An assertion rather than an expectation, because the error may be read only when parsing
        // failed.
        ASSERT_FALSE(endpoint);
        EXPECT_EQ(endpoint.err().message, c.host);
        return;
    }
    ASSERT_TRUE(endpoint) << endpoint.err().message;
    EXPECT_EQ(endpoint.value().host, c.host);
    EXPECT_EQ(endpoint.value().port, c.port);
    EXPECT_EQ(endpoint.value().host_header, c.host_header);
    EXPECT_EQ(endpoint.value().target, c.target);
}

// Port 80 is the default and is left out of the host header, while 8080 stays. An IPv6 host loses
// its brackets for connecting but keeps them in the header. A query without a path gets a slash in
// front, and bytes not allowed in a target are percent-encoded, so a space becomes %20. Ports 0
// and 65536 lie just outside the valid range.
INSTANTIATE_TEST_SUITE_P(
    Cases, Urls,
    testing::Values(
        UrlCase{"ws://example.test", "example.test", "80", "example.test", "/"},
        UrlCase{"WS://127.0.0.1:8080/a/b?c=d", "127.0.0.1", "8080", "127.0.0.1:8080", "/a/b?c=d"},
        UrlCase{"ws://[::1]:9000?x", "::1", "9000", "[::1]:9000", "/?x"},
        UrlCase{"ws://h:80/\xC3\xA9 \"", "h", "80", "h", "/%C3%A9%20%22"},
        UrlCase{"wss://example.test/", "wss is not supported"},
        UrlCase{"http://h/", "invalid WebSocket URL `http://h/`: the scheme must be ws"},
        UrlCase{"h:80", "invalid WebSocket URL `h:80`: expected ws://host[:port][/path]"},
        UrlCase{"ws:///p", "invalid WebSocket URL `ws:///p`: missing host"},
        UrlCase{"ws://a b/", "invalid WebSocket URL `ws://a b/`: invalid host"},
        UrlCase{"ws://h:0/", "invalid WebSocket URL `ws://h:0/`: invalid port"},
        UrlCase{"ws://h:65536/", "invalid WebSocket URL `ws://h:65536/`: invalid port"},
        UrlCase{"ws://h:8x/", "invalid WebSocket URL `ws://h:8x/`: invalid port"},
        UrlCase{"ws://u:p@h/",
                "invalid WebSocket URL `ws://u:p@h/`: credentials in the URL are "
                "not supported"},
        UrlCase{"ws://h/#f", "invalid WebSocket URL `ws://h/#f`: a WebSocket URL has no fragment"},
        UrlCase{"ws://[::1/", "invalid WebSocket URL `ws://[::1/`: unclosed IPv6 address"},
        UrlCase{"ws://[::1]x/",
                "invalid WebSocket URL `ws://[::1]x/`: unexpected text after the "
                "IPv6 address"}));

}  // namespace
