#include "convert/converter_status.hpp"

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

nlohmann::ordered_json or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// TODO: look the tools up in the user's paths, PATH and the usual install folders.
ConverterStatus converter_status(const std::optional<std::string>&,
                                 const std::optional<std::string>&,
                                 const std::optional<std::string>&) {
    return {};
}

std::string serialize_converter_status(const ConverterStatus& status) {
    nlohmann::ordered_json object{{"soffice", or_null(status.soffice)},
                                  {"pandoc", or_null(status.pandoc)},
                                  {"pdf_engine", or_null(status.pdf_engine)}};
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmora
