// What the boot loop needs to explain a reset loop: the bytes each module changed in the
// variable store, and a one-paragraph account of which module reset and which bytes modules
// kept setting back and forth.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/core/variable_store.h"

namespace sim {

struct ByteChange {
  std::string Module;
  std::string Variable; // "Setup"
  size_t Offset = 0;
  uint8_t Old = 0, New = 0;
};

// Bytes of existing variables that differ between two snapshots, charged to Module.
std::vector<ByteChange> ChangedBytes(const std::string& Module,
                                     const std::map<VariableKey, Variable>& Before,
                                     const std::map<VariableKey, Variable>& After);

struct BootReport;

// "BiosConfigSyncDxe reset on boots 1, 2, 3 (port 0xCF9 write 0x0E); set back and forth:
// "Setup"[0x29A] by BmcInventoryDxe (to 01) and BiosConfigSyncDxe (to 00)".
std::string ExplainResetLoop(const std::vector<BootReport>& Boots);

} // namespace sim
