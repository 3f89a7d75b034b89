// One document's conversion to PDF: decode, write into a fresh directory, run LibreOffice or
// pandoc on it, read the PDF back. Blocks until the converter has ended; meant for the blocking
// pool. Conversions may run side by side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "convert/run_converter.hpp"
#include "convert/tool_discovery.hpp"

namespace velmora {

struct ConvertArgs {
    std::string filename;  // only its extension is used
    std::string bytes_b64;
    std::optional<std::string> soffice_path;
    std::optional<std::string> pandoc_path;
    std::optional<std::string> pdf_engine_path;
};

// The PDF as base64 text, or the conversion's error text.
struct ConversionError {
    std::string message;
};
using ConversionResult = std::variant<std::string, ConversionError>;

// Numbers the conversion directories of this process, from 0; never reset.
extern std::atomic<std::uint64_t> conversion_counter;

struct ConversionOptions {
    ToolFolders folders = fixed_tool_folders;
    std::chrono::milliseconds time_limit = converter_time_limit;
};

ConversionResult run_conversion(ConvertArgs args, const ConversionOptions& options = {});

}  // namespace velmora
