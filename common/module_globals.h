// Module globals written by the entry glue, and the library's own copy of the service tables.
// Every module image carries its own set; nothing here is shared between modules.
#pragma once

#include "uefi/system_table.h"

extern EFI_HANDLE ImageHandle;
extern EFI_SYSTEM_TABLE* SystemTable;
extern EFI_BOOT_SERVICES* BootServices;
extern EFI_RUNTIME_SERVICES* RuntimeServices;
extern UINT64 PciExpressBaseAddress;
extern VOID* HobList;

// The library's independent set, filled once by LibraryInit.
extern EFI_HANDLE gLibImageHandle;
extern EFI_SYSTEM_TABLE* gLibSystemTable;
extern EFI_BOOT_SERVICES* gLibBootServices;
extern EFI_RUNTIME_SERVICES* gLibRuntimeServices;

VOID LibraryInit(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table);

// What each module tells the entry glue about itself (defined once in every module).
struct MODULE_GLUE_OPTIONS {
  BOOLEAN SetPciExpressBase; // store 0x80000000 in PciExpressBaseAddress
  BOOLEAN FindHobList;       // look the HOB list up in the configuration table
};
extern const MODULE_GLUE_OPTIONS gModuleGlueOptions;

// The module's own entry code, called by the entry glue with the same arguments.
EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table);

// The image entry point every x64 module exports (the host build exports it from the module's
// shared object, where everything else stays hidden).
#if defined(VYR_FIRMWARE)
#define VYR_EXPORT
#else
#define VYR_EXPORT __attribute__((visibility("default")))
#endif
extern "C" VYR_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE Image,
                                                          EFI_SYSTEM_TABLE* Table);

// Resets every module global to zero, as a freshly loaded image has them. Only the host unit
// tests use it, to run one statically linked module through several simulated boots.
VOID ResetModuleGlobals();
