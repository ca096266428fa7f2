// BootPass: a test application for startup scripts that must act differently in a later boot.
// On its first run it sets the non-volatile variable "VyrOvmfPass" and resets the machine (warm);
// once the variable exists it prints so and returns, and the script goes on.
#include "common/console_print.h"
#include "common/module_globals.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, FALSE};

static constexpr EFI_GUID kPassGuid = {
    0x3A7E1E44, 0x55C2, 0x4F0B, {0x9D, 0x7A, 0x2C, 0x5F, 0x0E, 0x6B, 0x9A, 0x01}};

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  (void)Image;
  (void)Table;
  UINT8 Pass = 0;
  UINTN Size = sizeof(Pass);
  EFI_STATUS Status =
      RuntimeServices->GetVariable(u"VyrOvmfPass", &kPassGuid, nullptr, &Size, &Pass);
  if (!EFI_ERROR(Status)) {
    ConsolePrint("BootPass: mark found, going on\n");
    return EFI_SUCCESS;
  }
  Pass = 1;
  Status = RuntimeServices->SetVariable(u"VyrOvmfPass", &kPassGuid, 3, sizeof(Pass), &Pass);
  if (EFI_ERROR(Status)) {
    ConsolePrint("BootPass: cannot set the mark: %r\n", Status);
    return Status;
  }
  ConsolePrint("BootPass: mark set, resetting\n");
  RuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  return EFI_DEVICE_ERROR; // not reached
}
