#include "common/debug.h"

#include "common/module_globals.h"
#include "uefi/guids.h"

DEBUG_PRINT_SERVICE* DebugService;

DEBUG_PRINT_SERVICE* GetDebugService() {
  if (DebugService != nullptr) {
    return DebugService;
  }
  // The current level is only known by raising; protocol lookup is not allowed above NOTIFY,
  // so a print from a higher level before the first lookup is dropped and the cache stays empty.
  EFI_TPL Previous = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  BootServices->RestoreTPL(Previous);
  if (Previous > TPL_NOTIFY) {
    return nullptr;
  }
  EFI_STATUS Status = BootServices->LocateProtocol(&gDebugPrintServiceGuid, nullptr,
                                                   reinterpret_cast<VOID**>(&DebugService));
  if (EFI_ERROR(Status)) {
    DebugService = nullptr;
  }
  return DebugService;
}

VOID EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8* Format, ...) {
  DEBUG_PRINT_SERVICE* Service = GetDebugService();
  if (Service == nullptr) {
    return;
  }
  if ((ErrorLevel & DebugLevelMask) == 0) {
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  Service->Print(ErrorLevel, Format, Marker);
  VA_END(Marker);
}
