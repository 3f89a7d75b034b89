/*
 * Connects the convert_to_pdf command to the conversion. The coroutine reads the arguments, runs
 * the conversion on the blocking pool so that its own thread stays free, and then resolves with
 * the PDF as a JSON string or rejects with an error text.
 */
#include "convert/convert_command.hpp"

#include <nlohmann/json.hpp>

#include "framework/runtime.hpp"

namespace velmora {
namespace {

constexpr std::string_view command = "convert_to_pdf";

std::string json_string(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The arguments are read in a fixed order and the first failure is returned, so a call with
// several bad ones reports the earliest.
ArgResult<ConvertArgs> read_convert_args(const CallArgs& args) {
    ConvertArgs out;
    auto filename = arg_string(command, args, "filename");
    if (auto* e = std::get_if<ArgError>(&filename)) {
        return *e;
    }
    out.filename = std::get<std::string>(std::move(filename));
    auto bytes = arg_string(command, args, "bytesB64");
    if (auto* e = std::get_if<ArgError>(&bytes)) {
        return *e;
    }
    out.bytes_b64 = std::get<std::string>(std::move(bytes));
    // Each slot points at a field of `out`, so the loop fills the three paths in place.
    for (auto [key, slot] :
         {std::pair{"sofficePath", &out.soffice_path}, std::pair{"pandocPath", &out.pandoc_path},
          std::pair{"pdfEnginePath", &out.pdf_engine_path}}) {
        auto path = arg_optional_string(command, args, key);
        if (auto* e = std::get_if<ArgError>(&path)) {
            return *e;
        }
        *slot = std::get<std::optional<std::string>>(std::move(path));
    }
    return out;
}

// The call is taken by value so that it lives in the coroutine frame across the wait; a reference
// could outlive the caller's object.
boost::asio::awaitable<void> convert_to_pdf_future(fw::CommandCall call) {
    auto args = read_convert_args(call.args);
    if (auto* e = std::get_if<ArgError>(&args)) {
        call.responder.reject_text(e->message);
        co_return;
    }
    // Named first: temporaries inside a co_await expression trip GCC 12's coroutine lowering.
    // The job owns the arguments; they go with it when the conversion ends.
    auto job = [owned = std::get<ConvertArgs>(std::move(args))]() mutable {
        // Moves the captured arguments out, so the job may run only once.
        return run_conversion(std::move(owned));
    };
    try {
        ConversionResult result = co_await fw::runtime::spawn_blocking(std::move(job));
        if (auto* pdf = std::get_if<std::string>(&result)) {
            call.responder.resolve(json_string(*pdf));
        } else {
            call.responder.reject_text(std::get<ConversionError>(result).message);
        }
    } catch (const fw::runtime::JoinError& e) {
        // Answers the page even when the job ended without a result.
        call.responder.reject_text(e.what());
    }
}

}  // namespace velmora
