// Driver entry: the slot records are registered for ReadyToBoot, then the power-supply records
// are added and the processor and DIMM inventory is sent to the BMC.
#include "common/debug.h"
#include "common/module_globals.h"
#include "common/ready_to_boot.h"
#include "smbios_bmc/smbios_bmc.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, TRUE};

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  LibraryInit(Image, Table);
  DebugPrint(DEBUG_INFO, "VYR SendSocketDIMMToBMCEntry\n");

  EFI_EVENT Event = nullptr;
  CreateReadyToBootEvent(SlotRecordsAtReadyToBoot, nullptr, &Event);

  AddPowerSupplyRecords();

  if (!EFI_ERROR(SendProcessorData())) {
    DebugPrint(DEBUG_INFO, "VYR send socket data to BMC successfully\n");
  }
  if (!EFI_ERROR(SendDimmData())) {
    DebugPrint(DEBUG_INFO, "VYR send DIMM data to BMC successfully\n");
  }
  return EFI_SUCCESS;
}
