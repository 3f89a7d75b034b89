// Which conversion tools the next conversion would run, for the settings page.
#pragma once

#include <optional>
#include <string>

#include "convert/tool_discovery.hpp"

namespace velmora {

struct ConverterStatus {
    std::optional<std::string> soffice;
    std::optional<std::string> pandoc;
    std::optional<std::string> pdf_engine;
};

// The same lookups, in the same order, as a conversion makes; never fails.
ConverterStatus converter_status(const std::optional<std::string>& soffice_path,
                                 const std::optional<std::string>& pandoc_path,
                                 const std::optional<std::string>& pdf_engine_path,
                                 ToolFolders folders = fixed_tool_folders);

// {"soffice":…,"pandoc":…,"pdf_engine":…}, each a string or null.
std::string serialize_converter_status(const ConverterStatus& status);

}  // namespace velmora
