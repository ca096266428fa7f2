// The platform's inventory as the SMBIOS table and the BMC now hold it: processors, DIMMs, power
// supplies and slots, for vyrsim's summary.
#pragma once

#include <string>

#include "sim/bmc/cpu_dimm_inventory.h"
#include "sim/smbios/smbios_table.h"

namespace sim {

std::string InventorySummary(const SmbiosTable& Table, const CpuDimmInventory& Bmc);

} // namespace sim
