// IpmiPpiProbePei: tells DXE whether the PEI IPMI transport was there. Finding the PPI is the
// whole test; no IPMI command is sent. When it is found, a GUID HOB records TestPassed = 1; when
// it is not, there is no HOB, which DXE reads as a BMC that PEI could not reach.
#include "bmc_status_bridge/bmc_status_hob.h"
#include "common/pei/pei_runtime.h"
#include "uefi/guids.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES** PeiServices) {
  (void)FileHandle;
  VOID* IpmiTransport = nullptr;
  EFI_STATUS Status =
      (*PeiServices)
          ->LocatePpi(PeiServices, &gEfiPeiIpmiTransportPpiGuid, 0, nullptr, &IpmiTransport);
  DebugPrint(DEBUG_INFO, "[VYR] gEfiPeiIpmiTransportPpiGuid Status: %r \n", Status);
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }

  VYR_BMC_PEI_TEST_STATUS_HOB* Hob = nullptr;
  Status = (*PeiServices)
               ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                           sizeof(VYR_BMC_PEI_TEST_STATUS_HOB), reinterpret_cast<VOID**>(&Hob));
  if (EFI_ERROR(Status) || Hob == nullptr) {
    return EFI_SUCCESS;
  }
  // Built on the stack: the module may run from flash, where it has no writable data.
  const VYR_BMC_PEI_TEST_STATUS_DATA Data = {1, {0, 0, 0}};
  CopyMem(&Hob->Header.Name, &gVyrBmcPeiTestStatusHobGuid, sizeof(EFI_GUID));
  CopyMem(&Hob->Data, &Data, sizeof(Data));
  return EFI_SUCCESS;
}
