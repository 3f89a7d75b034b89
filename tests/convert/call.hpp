// A convert_to_pdf call as the dispatcher starts it, with its answer as a future.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "convert/convert_command.hpp"
#include "framework/runtime.hpp"

namespace convert_test {

struct Answer {
    bool ok;
    std::string json;
};

inline std::future<Answer> call_convert(nlohmann::json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    fw::runtime::spawn(velmora::convert_to_pdf_future(fw::CommandCall{
        "convert_to_pdf", std::move(args), fw::Responder([promise](bool ok, std::string json) {
            promise->set_value({ok, std::move(json)});
        }),
        "main", "main", true}));
    return answer;
}

}  // namespace convert_test
