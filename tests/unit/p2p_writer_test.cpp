/*
 * Checks velmora::peer_writer, the coroutine that takes texts from an OutgoingQueue and sends them
 * over a WebSocket. The fixture sets up a real connection on loopback, and start_writer runs the
 * coroutine on a second thread while the test reads from the client with blocking calls. Texts
 * pushed before start_writer simply wait in the queue.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <thread>

#include "p2p/outgoing_queue.hpp"
#include "p2p/peer_writer.hpp"
#include "support/websocket_frames.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// A connected pair on loopback: the peer link's server end and a plain client.
class WriterTest : public testing::Test {
protected:
    WriterTest() {
        // Port 0 lets the system choose a free port, which local_endpoint then reports. The client
        // can connect before accept is called because the listening socket queues the connection.
        tcp::acceptor acceptor(io_, {asio::ip::address_v4::loopback(), 0});
        client_.next_layer().connect(acceptor.local_endpoint());
        server_ = std::make_shared<velmora::WebSocket>(acceptor.accept());
        // The handshake blocks until the server answers, so the two ends need a thread each.
        std::thread handshake([&] { client_.handshake("localhost", "/"); });
        server_->accept();
        handshake.join();
    }
    ~WriterTest() override {
        // As the connection's end does: the waiting writer lets go of the queue.
        queue_->close();
        io_.stop();
        // A test may end without having started the writer. A thread still joinable when destroyed
        // would end the program.
        if (runner_.joinable()) {
            runner_.join();
        }
    }

    void start_writer() {
        // Spawned before run(), which would return at once with no work to do.
        asio::co_spawn(io_, velmora::peer_writer(server_, queue_), asio::detached);
        runner_ = std::thread([this] { io_.run(); });
    }

    std::string read_text() {
        boost::beast::flat_buffer buffer;
        client_.read(buffer);
        EXPECT_TRUE(client_.got_text());
        return boost::beast::buffers_to_string(buffer.data());
    }

    // Declared first, and so destroyed last: the sockets and the queue are built on it.
    asio::io_context io_;
    websocket::stream<tcp::socket> client_{io_};
    std::shared_ptr<velmora::WebSocket> server_;
    std::shared_ptr<velmora::OutgoingQueue> queue_ =
        std::make_shared<velmora::OutgoingQueue>(io_.get_executor(), std::size_t{128} << 20);
    std::thread runner_;
};

TEST_F(WriterTest, TextsQueuedBeforeItStartsLeaveInOrder) {
    for (const char* text : {"one", "", "three"}) {
        ASSERT_TRUE(queue_->push(text));
    }
    start_writer();
    EXPECT_EQ(read_text(), "one");
    EXPECT_EQ(read_text(), "");
    EXPECT_EQ(read_text(), "three");
    // By now the writer has emptied the queue, so this text has to wake it from a wait.
    ASSERT_TRUE(queue_->push("four"));
    EXPECT_EQ(read_text(), "four");
}

TEST_F(WriterTest, AFailedSendStopsItAndLaterTextsAreRefused) {
    start_writer();
    client_.next_layer().close();
    // Writes into a closed connection fail after a few; bounded by the count, not by time.
    bool refused = false;
    // All 2000 texts come to 131,072,000 bytes, below the queue's bound of 134,217,728, so a
    // refusal means that the queue was closed and not that it was full.
    for (int i = 0; i < 2000 && !refused; ++i) {
        refused = !queue_->push(std::string(64 * 1024, 'x'));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(refused);
}

class QueuedLongText : public WriterTest,
                       public testing::WithParamInterface<websocket_frames::Cut> {};

TEST_P(QueuedLongText, LeavesInFramesOfAtMost16MiBThatAClientJoins) {
    const std::string text = websocket_frames::text_of_size(GetParam().size);
    ASSERT_TRUE(queue_->push(text));
    ASSERT_TRUE(queue_->push(text));
    start_writer();
    // The first copy frame by frame off the socket, the second through the client.
    const auto frames = websocket_frames::read_message_frames(client_.next_layer());
    EXPECT_EQ(websocket_frames::shapes(frames), websocket_frames::text_frames(GetParam().frames));
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(websocket_frames::joined_payload(frames) == text);
    // Beast refuses messages above 16 MiB by default, so the limit is raised before the read.
    client_.read_message_max(velmora::message_max);
    EXPECT_TRUE(read_text() == text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, QueuedLongText, testing::ValuesIn(websocket_frames::long_texts));

}  // namespace
