// The readable name under which this computer shows to its peers.
#pragma once

#include <string>

namespace velmora {

// The host name by the rules of `device_name_from_host`; never empty, never fails.
std::string read_device_name();

// `host` without every trailing ".local"; "Velmora device" when that leaves nothing, exactly
// "localhost", or bytes that are not UTF-8.
std::string device_name_from_host(std::string host);

}  // namespace velmora
