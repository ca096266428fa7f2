// What the board's "smbios" key says about processors, caches and DIMMs, and what memory
// reference code and the platform's SMBIOS producers make of it: the type 4, 7 and 17 records,
// the memory-map HOB and the memory-topology protocol's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/smbios/smbios_table.h"
#include "uefi/memory_map_hob.h"

namespace sim {

struct ProcessorSpec {
  bool Populated = true;
  std::string Socket, Manufacturer, Version, Serial, AssetTag, PartNumber;
  uint16_t CurrentSpeed = 0, MaxSpeed = 0, ExternalClock = 100, Characteristics = 0;
  uint8_t Cores = 0, CoresEnabled = 0, Threads = 0;
  uint32_t Cpuid = 0;
  std::vector<uint32_t> CachesKiB; // L1, L2, L3...
};

struct DimmSpec {
  unsigned Socket = 0, Channel = 0, Dimm = 0;
  bool Installed = false;
  uint64_t SizeMiB = 0;
  std::string Manufacturer, Serial, AssetTag, PartNumber;
  uint16_t Speed = 0, ConfiguredSpeed = 0, JedecId = 0;
  uint8_t MemoryType = 0x1A, Ranks = 0;
  bool Ecc = true;
  std::string Locator() const; // "CPU0_DIMM_A1"
};

struct BoardInventory {
  std::vector<ProcessorSpec> Processors; // one per socket, populated or not
  unsigned DimmsPerChannel = 3;
  unsigned HomeAgents = 1;         // 2: each node owns two of its socket's four channels
  std::vector<DimmSpec> Slots;     // every DIMM slot, socket by socket, channel, DIMM
  bool MemoryMapHob = true;        // memory reference code leaves the memory-map HOB
  bool Topology = true;            // and installs the memory-topology protocol
  size_t Type17Records = SIZE_MAX; // type-17 records the table keeps (the first ones)
  std::vector<std::pair<size_t, uint8_t>> HobBytes; // raw HOB bytes set after generation
  std::vector<std::vector<uint8_t>> ExtraRecords;   // "records": structures as hex bytes
  bool Present = false;                             // the board has an "smbios" key

  unsigned Sockets() const { return static_cast<unsigned>(Processors.size()); }
};

// Reads the board's "smbios" key (and home_agents of "memory"); throws std::runtime_error.
BoardInventory ReadBoardInventory(const nlohmann::json& Board);

// The table at power-on: the board's type 4, 7 and 17 records (and its extra records).
std::shared_ptr<SmbiosTable> BuildSmbiosTable(const BoardInventory& Inventory);

// Data of the memory-map GUID HOB (what follows the 24-byte GUID HOB header). Offsets the
// consumers use count from the start of the HOB: node n at 2101 n, channel c at node + 377 c,
// DIMM d at channel + 48 d. The shape holds three DIMMs per channel (a fourth one's present byte
// would be the next channel's enabled byte) and nine nodes (node 9's enabled byte would be the
// global byte 0x4B17).
std::vector<uint8_t> MemoryMapHobData(const BoardInventory& Inventory);

// The memory-topology protocol's bytes: 0 sockets, 1 nodes, 8 DIMMs per channel.
std::vector<uint8_t> MemoryTopologyBytes(const BoardInventory& Inventory);

} // namespace sim
