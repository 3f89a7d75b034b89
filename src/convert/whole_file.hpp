// Writing and reading a file in one piece, with the system's text for a failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora {

// None on success, else the system's reason.
std::optional<std::string> write_whole_file(const std::filesystem::path& path,
                                            std::string_view bytes);

struct FileError {
    std::string message;
};

std::variant<std::string, FileError> read_whole_file(const std::filesystem::path& path);

}  // namespace velmora
