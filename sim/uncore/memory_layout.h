// The memory controllers of a Haswell-EP / Broadwell-EP server as the board file describes them:
// a memory layout (sockets, home agents, channels, ranks, how the system address space is
// interleaved over them) from which the register values that memory reference code would
// program are generated, plus single registers a board overrides to build broken
// configurations. See boards/README.md ("memory") for the board-file form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/machine.h"
#include "uefi/system_table.h"

namespace sim {

// One range of the system address space; ranges follow each other from address 0.
struct MemoryRegion {
  uint64_t Bytes = 0;
  bool Dram = true;           // false: a hole (MMIO) that no home agent decodes
  bool LineInterleave = true; // target by address bits 8:6; false: XORed with bits 18:16
  std::vector<std::pair<unsigned, unsigned>> Targets; // (socket, home agent): 1, 2, 4 or 8
  std::vector<unsigned> Channels; // channels of each target home agent, in interleave order
};

// One rank interleave rule of a channel: the ranks in way order, each giving RankBytes.
struct RankRule {
  std::vector<unsigned> Ranks;
  uint64_t RankBytes = 0;
};

// One register replaced or changed after generation, on a socket's uncore bus or a given bus.
struct RegisterOverride {
  std::optional<unsigned> Socket;
  std::optional<unsigned> Bus;
  unsigned Device = 0, Function = 0, Offset = 0;
  std::optional<uint32_t> Value;
  uint32_t Set = 0, Clear = 0;
};

struct MemoryLayout {
  uint32_t CpuidEax = 0x306F2; // Haswell-EP
  unsigned Sockets = 2;
  unsigned HomeAgents = 1; // per socket; two home agents have two channels each, one has four
  bool ClosedPage = true;
  bool ChannelHash = false;
  std::vector<MemoryRegion> Regions;
  std::vector<RankRule> Ranks; // the rank rules of every channel in use
  std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<RankRule>> ChannelRanks;
  std::optional<uint64_t> Msr300;
  std::vector<RegisterOverride> Overrides;

  unsigned ChannelsPerHomeAgent() const { return HomeAgents == 2 ? 2 : 4; }
  uint8_t UncoreBus(unsigned Socket) const;
};

using PciLocation = std::tuple<uint8_t, uint8_t, uint8_t>; // bus, device, function

// The generated machine state: CPUID leaf 1, MSR 0x300 and the uncore configuration registers
// (dword registers by offset; offset 0 holds the vendor and device ID).
struct UncoreState {
  uint32_t CpuidEax = 0;
  uint64_t Msr300 = 0;
  std::map<PciLocation, std::map<uint16_t, uint32_t>> Registers;
  uint64_t LowMemoryTop = 0;
};

// Throws std::runtime_error naming what the hardware could not express.
UncoreState GenerateUncore(const MemoryLayout& Layout);
MemoryLayout ParseMemoryLayout(const nlohmann::json& Memory);
void InstallUncore(Machine& TheMachine, const UncoreState& State);

// The UEFI memory map a firmware would report for the layout: conventional memory below 640 KiB,
// from 1 MiB up to the low-memory top and every DRAM range above.
std::vector<EFI_MEMORY_DESCRIPTOR> LayoutMemoryMap(const MemoryLayout& Layout);

// "64GiB", "512MiB", "0x80000000" or a number.
uint64_t ParseSize(const nlohmann::json& Value);

} // namespace sim
