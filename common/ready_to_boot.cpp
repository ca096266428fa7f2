/*
 * Adds a notify-signal event at callback level to the ReadyToBoot event group through
 * CreateEventEx. Firmware whose system table revision is below 2.0 gets only a debug message and
 * EFI_UNSUPPORTED.
 */
#include "common/ready_to_boot.h"

#include "common/debug.h"
#include "common/module_globals.h"
#include "uefi/guids.h"

static VOID EFIAPI EmptyNotify(EFI_EVENT, VOID*) {}

EFI_STATUS CreateReadyToBootEvent(EFI_EVENT_NOTIFY NotifyFunction, VOID* Context,
                                  EFI_EVENT* Event) {
  if (SystemTable->Hdr.Revision < 0x00020000U) {
    DebugPrint(DEBUG_ERROR, "EFI1.1 can't support ReadyToBootEvent!");
    return EFI_UNSUPPORTED;
  }
  // A null notify function is replaced by the empty one, so the event is still created.
  return BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                     NotifyFunction != nullptr ? NotifyFunction : EmptyNotify,
                                     Context, &gEfiEventReadyToBootGuid, Event);
}
