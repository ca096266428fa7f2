// libefivar's text for a binary device path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace device_path_test {

// Formats Path in a child process bounded to two seconds; nothing when libefivar fails, crashes
// or hangs.
std::optional<std::string> PeerFormat(const std::vector<uint8_t>& Path);

} // namespace device_path_test
