// The converter's test binaries stand in for a module that links it.
#include "common/module_globals.h"

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return EFI_SUCCESS;
}
const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, FALSE};
