// The services of the simulated BMC. A new command family is a new file with its service and
// one line here.
#include "sim/bmc/app_services.h"
#include "sim/bmc/bios_config_service.h"
#include "sim/bmc/bmc.h"
#include "sim/bmc/boot_services.h"
#include "sim/bmc/cpu_dimm_inventory.h"
#include "sim/bmc/chassis_services.h"
#include "sim/bmc/inventory_services.h"
#include "sim/bmc/power_supply_service.h"
#include "sim/bmc/tool_disk_service.h"

namespace sim {

std::vector<std::unique_ptr<BmcService>> MakeBmcServices(Bmc& Owner) {
  std::vector<std::unique_ptr<BmcService>> Services;
  Services.push_back(std::make_unique<ChassisBootOptions>(Owner));
  Services.push_back(std::make_unique<OemBootReports>());
  Services.push_back(std::make_unique<PcieInventory>());
  Services.push_back(std::make_unique<BiosConfigService>(Owner));
  Services.push_back(std::make_unique<ToolDiskService>());
  Services.push_back(std::make_unique<CpuDimmInventory>());
  Services.push_back(std::make_unique<PowerSupplyService>());
  Services.push_back(std::make_unique<AppServices>(Owner));
  Services.push_back(std::make_unique<ChassisPower>());
  return Services;
}

} // namespace sim
