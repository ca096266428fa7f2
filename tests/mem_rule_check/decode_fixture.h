// The address-map code linked into the test, reading a simulated machine whose uncore registers
// are generated from a memory layout, and printing to a simulated console.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/hw_access.h"
#include "common/module_globals.h"
#include "mem_rule_check/address_map.h"
#include "sim/core/dxe_core.h"
#include "sim/uncore/memory_layout.h"

namespace fixture {

inline constexpr uint64_t kGiB = 1ULL << 30;
inline constexpr uint64_t kMiB = 1ULL << 20;

class Decoded {
public:
  explicit Decoded(const sim::MemoryLayout& Layout) : State(sim::GenerateUncore(Layout)) {
    sim::InstallUncore(Machine, State);
    HostSetHwHooks(Machine.Hooks());
    SystemTable = Core.SystemTable();
    BootServices = Core.BootServices();
  }
  ~Decoded() {
    HostSetHwHooks(nullptr);
    SystemTable = nullptr;
    BootServices = nullptr;
  }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;

  EFI_STATUS Scan() { return ScanAddressMap(Host.get()); }

  // Console lines printed so far, without their line ends (the console writes CR LF).
  std::vector<std::string> Lines() const {
    std::vector<std::string> Out;
    std::string Line;
    for (char16_t C : Core.ConsoleText()) {
      if (C == u'\n') {
        Out.push_back(Line);
        Line.clear();
      } else if (C != u'\r') {
        Line += static_cast<char>(C);
      }
    }
    return Out;
  }

  sim::Clock Clock;
  sim::Log Log{Clock};
  sim::VariableStore Variables;
  sim::DxeCore Core{Clock, Log, Variables};
  sim::Machine Machine{Clock, Log};
  sim::UncoreState State;
  std::unique_ptr<HOST> Host = std::make_unique<HOST>();
};

// Two sockets, one home agent each, four channels of four 1 GiB ranks: 2 GiB below the hole,
// the rest above 4 GiB, both interleaved over the two sockets.
inline sim::MemoryLayout TwoSocketLayout() {
  sim::MemoryLayout L;
  L.Regions = {{2 * kGiB, true, true, {}, {}},
               {2 * kGiB, false, true, {}, {}},
               {30 * kGiB, true, false, {}, {}}};
  L.Ranks = {{{0, 1, 2, 3}, kGiB}};
  return L;
}

} // namespace fixture
