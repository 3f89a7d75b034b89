#pragma once

#include <filesystem>
#include <string_view>

namespace fw {

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share, joined with `identifier`.
std::filesystem::path app_data_dir(std::string_view identifier);

}  // namespace fw
