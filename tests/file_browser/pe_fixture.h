// Smallest PE headers that say what the browser's image check and the simulator's loader look
// at: MZ, e_lfanew, the PE signature, machine, optional-header magic and subsystem.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace pe {

inline constexpr uint32_t kPeOffset = 0x80;

inline std::vector<uint8_t> Image(uint16_t Machine, uint16_t Magic, uint16_t Subsystem) {
  std::vector<uint8_t> File(0x200, 0);
  File[0] = 'M';
  File[1] = 'Z';
  std::memcpy(File.data() + 0x3C, &kPeOffset, 4);
  std::memcpy(File.data() + kPeOffset, "PE\0\0", 4);
  std::memcpy(File.data() + kPeOffset + 4, &Machine, 2);
  std::memcpy(File.data() + kPeOffset + 24, &Magic, 2);
  std::memcpy(File.data() + kPeOffset + 24 + 68, &Subsystem, 2);
  return File;
}

} // namespace pe
