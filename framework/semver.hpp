// Semantic versions ("1.2.3", "1.0.0-rc.1+build.5"), parsed strictly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace fw {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Both texts are kept without their leading "-" or "+"; empty means the part is absent.
    std::string pre_release;
    std::string build;

    std::string to_string() const;
};

// A leading "v" or surrounding blanks are rejected.
result<SemVer> parse_semver(std::string_view text);

}  // namespace fw
