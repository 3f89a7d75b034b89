// The persistent id that keeps two computers of the same name apart in mDNS instance names.
// A plain identifier: it proves nothing and is not secret.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "framework/app.hpp"

namespace velmora {

// The id kept in "device-id" in the application data directory, made and stored when the file
// is missing, unreadable or blank. Never fails: file-system errors are absorbed.
std::string load_or_create_device_id(const fw::AppHandle& app);
std::string load_or_create_device_id_in(const std::filesystem::path& data_dir);

// (nanoseconds since 1970) XOR (process id), in lower-case hexadecimal without leading zeros.
std::string make_device_id(unsigned __int128 nanos_since_epoch, std::uint32_t process_id);

}  // namespace velmora
