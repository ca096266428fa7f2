/*
 * Defines the per-image globals and the entry glue. _ModuleEntryPoint fills the service-table
 * globals from the system table, applies the module's glue options, and then hands control to
 * ModuleEntry with the same arguments. LibraryInit fills a separate library copy once.
 * ResetModuleGlobals clears both sets and the cached debug service, so a host test can run a fresh
 * simulated boot.
 */
#include "common/module_globals.h"

#include "common/debug.h"
#include "uefi/guids.h"

EFI_HANDLE ImageHandle;
EFI_SYSTEM_TABLE* SystemTable;
EFI_BOOT_SERVICES* BootServices;
EFI_RUNTIME_SERVICES* RuntimeServices;
UINT64 PciExpressBaseAddress;
VOID* HobList;

EFI_HANDLE gLibImageHandle;
EFI_SYSTEM_TABLE* gLibSystemTable;
EFI_BOOT_SERVICES* gLibBootServices;
EFI_RUNTIME_SERVICES* gLibRuntimeServices;

VOID LibraryInit(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  // Only the first call takes effect; later calls, even with another table, are ignored.
  if (gLibSystemTable != nullptr) {
    return;
  }
  gLibSystemTable = Table;
  gLibBootServices = Table->BootServices;
  gLibRuntimeServices = Table->RuntimeServices;
  gLibImageHandle = Image;
}

static VOID* FindConfigurationTable(EFI_SYSTEM_TABLE* Table, const EFI_GUID* Guid) {
  for (UINTN Index = 0; Index < Table->NumberOfTableEntries; Index++) {
    if (CompareGuid(&Table->ConfigurationTable[Index].VendorGuid, Guid)) {
      return Table->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  ImageHandle = Image;
  SystemTable = Table;
  BootServices = Table->BootServices;
  RuntimeServices = Table->RuntimeServices;
  if (gModuleGlueOptions.SetPciExpressBase) {
    // Otherwise the global stays 0, and PciExpressAddress falls back to the same 0x80000000.
    PciExpressBaseAddress = 0x80000000ULL;
  }
  if (gModuleGlueOptions.FindHobList) {
    // Null when the configuration table holds no HOB-list entry.
    HobList = FindConfigurationTable(Table, &gEfiHobListGuid);
  }
  return ModuleEntry(Image, Table);
}

VOID ResetModuleGlobals() {
  ImageHandle = nullptr;
  SystemTable = nullptr;
  BootServices = nullptr;
  RuntimeServices = nullptr;
  PciExpressBaseAddress = 0;
  HobList = nullptr;
  gLibImageHandle = nullptr;
  gLibSystemTable = nullptr;
  gLibBootServices = nullptr;
  gLibRuntimeServices = nullptr;
  DebugService = nullptr;
}
