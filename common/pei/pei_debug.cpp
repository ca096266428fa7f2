// PEI debug output through the platform's debug-print PPI.
#include "common/pei/pei_runtime.h"
#include "uefi/guids.h"

VOID EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8* Format, ...) {
  const EFI_PEI_SERVICES** PeiServices = GetPeiServices();
  DEBUG_PRINT_SERVICE* Ppi = nullptr;
  // The PPI (instance 0) is looked up on every call, because a PEI module may run from flash and
  // cannot cache it in a global.
  EFI_STATUS Status = (*PeiServices)
                          ->LocatePpi(PeiServices, &gDebugPrintServiceGuid, 0, nullptr,
                                      reinterpret_cast<VOID**>(&Ppi));
  if (EFI_ERROR(Status) || Ppi == nullptr) {
    return;
  }
  // The level filter comes after the lookup, so a filtered call still pays for the lookup.
  if ((ErrorLevel & DebugLevelMask) == 0) {
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  Ppi->Print(ErrorLevel, Format, Marker);
  VA_END(Marker);
}
