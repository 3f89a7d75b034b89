#include "convert/conversion_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora {

std::variant<ConversionDirectory, std::string> ConversionDirectory::create(std::uint64_t number) {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) {
        return error.message();
    }
    std::filesystem::path path =
        temp / ("velmora-convert-" + std::to_string(getpid()) + "-" + std::to_string(number));
    // remove_all takes a link itself away, never what it points to.
    std::filesystem::remove_all(path, error);
    // Exclusive: a name that reappeared since (another user's link, say) fails the conversion
    // instead of being written through.
    if (mkdir(path.c_str(), 0700) != 0) {
        return std::system_category().message(errno);
    }
    return ConversionDirectory(std::move(path));
}

ConversionDirectory::ConversionDirectory(ConversionDirectory&& other) noexcept
    : path_(std::move(other.path_)) {
    other.path_.clear();
}

ConversionDirectory::~ConversionDirectory() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

}  // namespace velmora
