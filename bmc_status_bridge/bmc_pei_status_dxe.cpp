// BmcPeiStatusDxe: publishes what IpmiPpiProbePei found in PEI. When the status HOB is in the
// HOB list, the driver installs gEfiVyrBmcPeiTestPassProtocolGuid, whose interface is one byte
// holding the HOB's TestPassed; when it is not, there is no protocol. The driver returns success
// either way: a missing protocol is how a failed PEI check shows.
#include "bmc_status_bridge/bmc_status_hob.h"
#include "common/debug.h"
#include "common/hob_walk.h"
#include "common/module_globals.h"

// The entry glue looks the HOB list up; this driver makes no PCI accesses.
const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, TRUE};

// The protocol's interface; it lives in the image for as long as the protocol is installed.
static UINT8 TestPassed;

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  (void)Image;
  (void)Table;
  // A null HobList finds nothing, and a HOB without its status byte tells nothing: both count
  // as a missing HOB.
  const EFI_HOB_GUID_TYPE* Hob = GetFirstGuidHob(HobList, &gVyrBmcPeiTestStatusHobGuid);
  if (Hob == nullptr || GuidHobDataSize(Hob) < sizeof(TestPassed)) {
    DebugPrint(DEBUG_INFO, "[VYR]: Get gVyrBmcPeiTestStatusHobGuid failure\n");
    return EFI_SUCCESS;
  }
  DebugPrint(DEBUG_INFO, "[VYR]: Get gVyrBmcPeiTestStatusHobGuid success\n");
  TestPassed = *static_cast<const UINT8*>(GuidHobData(Hob));

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BootServices->InstallProtocolInterface(
      &Handle, &gEfiVyrBmcPeiTestPassProtocolGuid, EFI_NATIVE_INTERFACE, &TestPassed);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR]: Install gEfiVyrBmcPeiTestPassProtocolGuid: %r\n", Status);
  }
  return EFI_SUCCESS;
}
