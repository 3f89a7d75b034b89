// Which files on this machine are the conversion programs. Nothing is cached: PATH, the set
// paths and the file system are read again at every call, so an installed tool or a changed
// setting counts at once. All functions are thread-safe.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// Searched after PATH, in this order, for every tool.
inline constexpr std::array<std::string_view, 4> fixed_tool_folders{
    "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin",
    "/Applications/LibreOffice.app/Contents/MacOS"};

// In order of preference.
inline constexpr std::array<std::string_view, 7> pdf_engine_names{
    "typst", "tectonic", "weasyprint", "wkhtmltopdf", "xelatex", "lualatex", "pdflatex"};

using ToolFolders = std::span<const std::string_view>;

// A regular file once symbolic links are followed; any error reading the metadata means no.
bool is_tool_file(const std::filesystem::path& candidate);

// The user's path, trimmed of white space, when it is a tool file; an unusable path is no error,
// the caller searches instead.
std::optional<std::filesystem::path> configured_tool_path(const std::optional<std::string>& set);

// The first tool file of exactly this name in the PATH entries, then in `folders`.
std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  ToolFolders folders = fixed_tool_folders);

// The set engine path when usable, else the first engine found. The name order decides before
// the folder order.
std::optional<std::filesystem::path> find_pdf_engine(const std::optional<std::string>& set,
                                                     ToolFolders folders = fixed_tool_folders);

// The three programs a conversion started now would use, looked up in this order: LibreOffice,
// pandoc, the PDF engine. A set path wins only when it is usable.
struct ConversionTools {
    std::optional<std::filesystem::path> soffice;
    std::optional<std::filesystem::path> pandoc;
    std::optional<std::filesystem::path> pdf_engine;
};

ConversionTools find_conversion_tools(const std::optional<std::string>& soffice_path,
                                      const std::optional<std::string>& pandoc_path,
                                      const std::optional<std::string>& pdf_engine_path,
                                      ToolFolders folders = fixed_tool_folders);

}  // namespace velmora
