// Running one converter program to its end, without a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct ConverterRun {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program's own name
};

// A converter that hangs would otherwise hold its thread and its directory forever.
inline constexpr std::chrono::milliseconds converter_time_limit = std::chrono::minutes(10);
inline constexpr std::string_view converter_timeout_text =
    "the converter did not finish within 10 minutes";

// Standard input at end of input, both outputs drained while waiting, no other descriptor of
// ours open in it, environment and working directory inherited, in a process group of its own
// so that the limit ends its helpers too.
// None on exit code 0; else the error text: the system's text when it cannot start, the start
// of its standard error when it fails, converter_timeout_text when it outlives `limit`.
std::optional<std::string> run_converter(const ConverterRun& run,
                                         std::chrono::milliseconds limit = converter_time_limit);

// The first 400 Unicode scalar values of a failed converter's standard error, invalid UTF-8
// replaced by U+FFFD.
std::string converter_error_text(std::string_view standard_error);

}  // namespace velmora
