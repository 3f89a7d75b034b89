// A command call from a page: its name, its arguments and the one answer it expects.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace fw {

using Bytes = std::vector<unsigned char>;

// Takes exactly one answer, from any thread; later answers are ignored. A call dropped without
// an answer is rejected, so no page promise is left hanging.
class Responder {
public:
    // ok: resolve with `json`, else reject with it. Called at most once.
    using Sink = std::function<void(bool ok, std::string json)>;

    explicit Responder(Sink sink) : sink_(std::move(sink)) {}
    Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(std::string json) { answer(true, std::move(json)); }
    void reject(std::string json) { answer(false, std::move(json)); }
    // Rejects with `message` as a JSON string.
    void reject_text(std::string_view message);

private:
    void answer(bool ok, std::string json);
    Sink sink_;
};

struct CommandCall {
    std::string name;
    std::variant<nlohmann::json, Bytes> args;
    Responder responder;
    std::string window_label;
    std::string webview_label;
    bool from_local_origin = false;  // the page was served by the app itself
};

}  // namespace fw
