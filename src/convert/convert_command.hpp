// The task of one convert_to_pdf call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "command_args.hpp"
#include "convert/conversion.hpp"
#include "framework/ipc.hpp"

namespace velmora {

// filename, bytesB64, sofficePath, pandocPath, pdfEnginePath, in this order; the first failure
// is the call's rejection.
ArgResult<ConvertArgs> read_convert_args(const CallArgs& args);

// Reads the arguments, converts on the blocking pool and answers the call exactly once.
boost::asio::awaitable<void> convert_to_pdf_future(fw::CommandCall call);

}  // namespace velmora
