// The task of one convert_to_pdf call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <variant>

#include "command_args.hpp"
#include "framework/ipc.hpp"

namespace velmora {

struct ConvertArgs {
    std::string filename;
    std::string bytes_b64;
    std::optional<std::string> soffice_path;
    std::optional<std::string> pandoc_path;
    std::optional<std::string> pdf_engine_path;
};

ArgResult<ConvertArgs> read_convert_args(const CallArgs& args);

// The PDF as base64 text, or the conversion's error text.
struct ConversionError {
    std::string message;
};
using ConversionResult = std::variant<std::string, ConversionError>;

ConversionResult run_conversion(const ConvertArgs& args);

// Reads the arguments, converts on the blocking pool and answers the call exactly once.
boost::asio::awaitable<void> convert_to_pdf_future(fw::CommandCall call);

}  // namespace velmora
