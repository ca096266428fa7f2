// The IIO configuration data that the platform's reference code publishes through
// "EFI_IIO_SYSTEM_PROTOCOL", generated from the board's "slots" list and consistent with its
// "pci" topology: which IIO ports have a slot, the slot numbers, lane counts, the root ports'
// device and function numbers and the risers' wide-slot configuration bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct IioSlot {
  unsigned Port = 0; // IIO port index: socket * 11 + the port's place on its socket
  std::string At;    // "bb:dd.f"
  uint16_t SlotId = 0;
  uint8_t Lanes = 16;
  bool Wide = false;  // slots 2, 5, 7: the riser has the wider connector fitted
  bool Short = false; // slot 7 only
};

struct IioData {
  std::vector<IioSlot> Slots;
  std::vector<uint8_t> Bytes; // the configuration data the protocol points at
};

inline constexpr size_t kIioDataSize = 0x1000;

// Reads the board's "slots" (null when absent: no protocol). Throws std::runtime_error for a slot
// the data cannot describe.
std::optional<IioData> ReadIioData(const nlohmann::json& Board);

} // namespace sim
