/*
 * Reports which files the conversion tools resolve to and writes that as JSON text. The lookup
 * itself is handed to find_conversion_tools, its optional paths become optional strings, and
 * serialize_converter_status turns an absent one into null.
 */
#include "convert/converter_status.hpp"

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

// Both arms are spelled as ordered_json because a conditional expression needs a common type, and
// a string and nullptr have none.
nlohmann::ordered_json or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Every candidate is valid UTF-8 (PATH is used only then, set paths come from JSON strings), so
// the text is the path exactly.
std::optional<std::string> text_of(const std::optional<std::filesystem::path>& path) {
    return path ? std::optional<std::string>(path->string()) : std::nullopt;
}

}  // namespace

ConverterStatus converter_status(const std::optional<std::string>& soffice_path,
                                 const std::optional<std::string>& pandoc_path,
                                 const std::optional<std::string>& pdf_engine_path,
                                 ToolFolders folders) {
    const ConversionTools tools =
        find_conversion_tools(soffice_path, pandoc_path, pdf_engine_path, folders);
    return {text_of(tools.soffice), text_of(tools.pandoc), text_of(tools.pdf_engine)};
}

std::string serialize_converter_status(const ConverterStatus& status) {
    nlohmann::ordered_json object{{"soffice", or_null(status.soffice)},
                                  {"pandoc", or_null(status.pandoc)},
                                  {"pdf_engine", or_null(status.pdf_engine)}};
    // An indent of -1 gives one line without spaces; the replace handler writes U+FFFD for invalid
    // UTF-8, where the default would throw.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmora
