// Which conversion tools a conversion would use.
#pragma once

#include <optional>
#include <string>

namespace velmora {

struct ConverterStatus {
    std::optional<std::string> soffice;
    std::optional<std::string> pandoc;
    std::optional<std::string> pdf_engine;
};

ConverterStatus converter_status(const std::optional<std::string>& soffice_path,
                                 const std::optional<std::string>& pandoc_path,
                                 const std::optional<std::string>& pdf_engine_path);

// {"soffice":…,"pandoc":…,"pdf_engine":…}, each a string or null.
std::string serialize_converter_status(const ConverterStatus& status);

}  // namespace velmora
