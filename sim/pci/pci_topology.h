// The PCI topology of a board, as the platform's PCI enumeration leaves it: host bridges, the
// root ports with their PCI Express capability (slot number, link capabilities and status),
// and the cards behind them, with bus numbers assigned depth-first and BARs assigned from the
// socket's windows. Memory BARs decode only while the function's Command register has memory
// space enabled, as on real hardware; an access they do not decode reads all ones.
//
// The board's "pci" section describes it; boards/README.md gives the format.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/machine.h"

namespace sim {

// A function of the topology with the registers behind its memory BAR0.
class PciDeviceFunction : public ConfigSpace {
public:
  PciDeviceFunction(uint16_t VendorId, uint16_t DeviceId) : ConfigSpace(VendorId, DeviceId) {}

  struct Bar {
    bool Io = false, Is64 = false, Prefetchable = false;
    uint64_t Size = 0;
    uint64_t Base = 0; // as assigned by enumeration; 0: left unassigned
  };
  Bar Bar0;
  // 32-bit registers behind BAR0 by offset; registers never written read 0.
  std::map<uint64_t, uint32_t> Registers;

  // The address BAR0 holds now (flag bits masked, BAR1 as the upper half of a 64-bit BAR).
  uint64_t Bar0Address() const;
  // True when the function answers a memory access at Address through BAR0 right now.
  bool DecodesMemory(uint64_t Address) const;
  uint64_t ReadRegister(uint64_t Offset, uint8_t Width) const;
  void WriteRegister(uint64_t Offset, uint8_t Width, uint64_t Value);
};

struct PciTopology {
  // Every function built, by "BB:DD.F".
  std::map<std::string, std::shared_ptr<PciDeviceFunction>> Functions;
  // One line per function, lspci-like, for the boot log.
  std::vector<std::string> Listing;
};

// Builds Description (a board's "pci" section) into TheMachine. Throws std::runtime_error
// naming the port or function that is wrong.
PciTopology BuildPciTopology(const nlohmann::json& Description, Machine& TheMachine);

} // namespace sim
