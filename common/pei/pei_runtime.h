// The PEI form of the module runtime, carried by the IA32 PEI modules: the PEI services pointer,
// the debug output through the debug-print PPI, and the memory helpers.
//
// A PEI module has no entry glue and no service-table globals. Its image entry is the PEIM entry
// point below, named like the DXE entry so that every image, firmware or host, is entered through
// the same symbol. A PEI source must not include common/module_globals.h: the two declarations of
// the entry conflict, which keeps the DXE globals out of PEI code.
#pragma once

#include "common/debug.h"
#include "common/memory.h"
#include "uefi/pei.h"

#if defined(VYR_FIRMWARE)
#define VYR_PEI_EXPORT
#else
#define VYR_PEI_EXPORT __attribute__((visibility("default")))
#endif

// Defined by each PEI module.
extern "C" VYR_PEI_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                                              const EFI_PEI_SERVICES** PeiServices);

// The PEI services table pointer of the running phase. On the board the PEI core keeps the
// pointer to it in the four bytes just below the interrupt descriptor table; in the host build
// the simulator sets it.
const EFI_PEI_SERVICES** GetPeiServices();

#if !defined(VYR_FIRMWARE)
// Exported by every host build of a PEI module; the simulator calls it before the entry point.
extern "C" VOID HostSetPeiServices(const EFI_PEI_SERVICES** PeiServices);
#endif

// DebugPrint (declared in common/debug.h) looks the debug-print PPI up on every call; nothing is
// cached, because PEI modules may run from flash where globals cannot be written.

// The memory helpers are the shared ones (common/memory.h); on IA32 they move 32-bit words.
