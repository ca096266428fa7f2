// A board file (JSON) describes one simulated machine: its variables, its BMC, which platform
// services exist and which modules boot. See boards/README.md for the format.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/bmc/bmc.h"
#include "sim/core/variable_store.h"
#include "sim/machine/machine.h"

namespace sim {

struct Board {
  std::string Name;
  std::string Description;
  nlohmann::json Raw;
  int Boots = 1; // power-cycle until at least this many boots have run
  int MaxBoots = 6;
  bool HasIpmiTransport = true;
  bool HasPeiIpmiTransport = true; // the transport's PPI in PEI; default: HasIpmiTransport
  bool HasDebugService = true;
  bool HasPcdService = true;
  // Boot options the boot manager tries in one boot; ReadyToBoot is signalled before each.
  int BootAttempts = 1;
  // The DXE pool allocation at which the pool runs dry for the rest of the boot (1 = the
  // first); 0: it never does.
  int PoolFailsAfter = 0;
  std::vector<std::string> Modules; // empty: every module that is built, in boot order
  // Started one after another once ReadyToBoot is done, as an operator starts them.
  std::vector<std::string> Applications;

  // Throws std::runtime_error with the file name and what is wrong.
  static Board Load(const std::string& Path);
  static Board FromJson(const nlohmann::json& Description, const std::string& Origin = "board");

  void ApplyVariables(VariableStore& Store) const;
  void ConfigureBmc(Bmc& TheBmc) const;
  void BuildMachine(Machine& TheMachine) const;
};

} // namespace sim
