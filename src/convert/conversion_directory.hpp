// The working directory of one conversion: "velmora-convert-{pid}-{number}" in the system's
// temporary directory. It holds the document, so only this user may enter it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace velmora {

class ConversionDirectory {
public:
    // Removes a stale directory of that name (left by an earlier process with the same id), then
    // creates it afresh; the text is the system's reason when that fails.
    static std::variant<ConversionDirectory, std::string> create(std::uint64_t number);

    ConversionDirectory(ConversionDirectory&& other) noexcept;
    ConversionDirectory& operator=(ConversionDirectory&&) = delete;
    // Removes the directory with everything in it, ignoring failures, on every outcome.
    ~ConversionDirectory();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit ConversionDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace velmora
