/*
 * Routes a command call by its name and answers it through the call's responder. dispatch_command
 * returns true once it has taken a call, even when the answer is a rejection or comes later; false
 * means the name is unknown and the responder has not been used. Short commands are answered on
 * the spot, while p2p_send and convert_to_pdf hand the responder on to work that may finish after
 * the return.
 */
#include "commands.hpp"

#include <array>
#include <memory>

#include "command_args.hpp"
#include "convert/convert_command.hpp"
#include "convert/converter_status.hpp"
#include "framework/runtime.hpp"
#include "p2p/commands.hpp"
#include "p2p/state.hpp"

namespace velmora {
namespace {

void reject_missing_state(fw::CommandCall& call) {
    call.responder.reject_text("state not managed for field `state` on command `" + call.name +
                               "`. You must call `.manage()` before using this command");
}

void run_p2p_send(const fw::AppHandle& app, fw::CommandCall& call) {
    auto conn_id = arg_u64(call.name, call.args, "connId");
    if (auto* e = std::get_if<ArgError>(&conn_id)) {
        return call.responder.reject_text(e->message);
    }
    auto message = arg_string(call.name, call.args, "message");
    if (auto* e = std::get_if<ArgError>(&message)) {
        return call.responder.reject_text(e->message);
    }
    // Looked up after both arguments, so a call with a bad argument gets the argument's rejection
    // even when the state is missing too.
    P2pState* state = app.state<P2pState>();
    if (state == nullptr) {
        return reject_missing_state(call);
    }
    // A queued text is answered once it has left, so that a page that waits for the answers
    // keeps what waits for the peer within its own window; the answer stays true.
    auto responder = std::make_shared<fw::Responder>(std::move(call.responder));
    // call.responder has been moved from by now, so both answers go through the shared pointer,
    // which also keeps the responder alive for a callback that runs after this function has
    // returned.
    const bool queued =
        p2p_send(std::get<std::uint64_t>(conn_id), std::get<std::string>(std::move(message)),
                 *state, [responder] { responder->resolve("true"); });
    if (!queued) {
        responder->resolve("false");
    }
}

void run_converter_status(fw::CommandCall& call) {
    std::array<std::optional<std::string>, 3> paths;
    const char* keys[] = {"sofficePath", "pandocPath", "pdfEnginePath"};
    // An absent or null path stays empty and is passed on as such; the first one of another type
    // than string ends the command with its rejection.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto path = arg_optional_string(call.name, call.args, keys[i]);
        if (auto* e = std::get_if<ArgError>(&path)) {
            return call.responder.reject_text(e->message);
        }
        paths[i] = std::get<std::optional<std::string>>(std::move(path));
    }
    call.responder.resolve(
        serialize_converter_status(converter_status(paths[0], paths[1], paths[2])));
}

}  // namespace

bool dispatch_command(const fw::AppHandle& app, fw::CommandCall& call) {
    const std::string& name = call.name;
    if (name == "p2p_info" || name == "p2p_peers") {
        P2pState* state = app.state<P2pState>();
        if (state == nullptr) {
            reject_missing_state(call);
        } else {
            call.responder.resolve(name == "p2p_info" ? serialize_p2p_info(p2p_info(*state))
                                                      : serialize_peers(p2p_peers(*state)));
        }
        return true;
    }
    if (name == "p2p_send") {
        run_p2p_send(app, call);
        return true;
    }
    if (name == "converter_status") {
        run_converter_status(call);
        return true;
    }
    if (name == "convert_to_pdf") {
        // The coroutine takes over the whole call, responder included. `name` refers into that
        // call, so it must not be read after this move.
        fw::runtime::spawn(convert_to_pdf_future(std::move(call)));
        return true;
    }
    return false;
}

}  // namespace velmora
