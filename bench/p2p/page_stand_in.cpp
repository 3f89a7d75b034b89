// The backend of the benchmark: events go to the page stand-in instead of web views.
#include "page_stand_in.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdlib>
#include <string_view>
#include <thread>

#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "p2p/commands.hpp"

namespace bench {
namespace {

struct Page {
    velmora::P2pState* state = nullptr;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        io.get_executor()};
};

Page& page() {
    // Never destroyed: its thread runs until the process ends.
    static auto* instance = new Page();
    return *instance;
}

// The benchmark's texts are letters only, so the JSON string is the text itself: cutting it
// out keeps a JSON parser's cost, which is the page's, out of the native path being measured.
void echo(const std::string& payload) {
    constexpr std::string_view id_key = "{\"conn_id\":";
    constexpr std::string_view message_key = ",\"message\":\"";
    const std::uint64_t conn_id = std::strtoull(payload.c_str() + id_key.size(), nullptr, 10);
    const std::size_t start = payload.find(message_key) + message_key.size();
    velmora::p2p_send(conn_id, payload.substr(start, payload.size() - start - 2), *page().state);
}

}  // namespace

void start_page_stand_in(velmora::P2pState& state) {
    page().state = &state;
    std::thread([] { page().io.run(); }).detach();
}

}  // namespace bench

namespace fw::backend {

std::vector<std::unique_ptr<Extension>> platform_modules() {
    return {};
}
result<> prepare(const std::shared_ptr<Core>&) {
    return {};
}
int run(const std::shared_ptr<Core>&) {
    return 0;
}
void post_to_ui(std::function<void()> fn) {
    boost::asio::post(bench::page().io, std::move(fn));
}
void emit_to_pages(std::string event, std::string payload_json) {
    if (event == "p2p-message") {
        boost::asio::post(bench::page().io,
                          [payload = std::move(payload_json)] { bench::echo(payload); });
    }
}

}  // namespace fw::backend
