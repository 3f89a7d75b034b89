// What a file's name tells the conversion: its extension, and whether that is an office format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The text after the last "." of the name's last path component, with A-Z lower-cased (nothing
// else). None for a component without a ".", one whose only "." leads (".bashrc"), ".", ".."
// and a name ending in ".".
std::optional<std::string> conversion_extension(std::string_view filename);

// The extensions that go to LibreOffice; every other one goes to pandoc.
bool is_office_extension(std::string_view extension);

}  // namespace velmora
