// The hardware access layer: every port, MMIO, MSR, CPUID, control-register and cache access of
// module code goes through these functions. The firmware back-end executes the instruction; the
// host back-end hands the access to the simulated machine through hooks that the simulator sets
// when it loads the module.
#pragma once

#include "uefi/base.h"

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);

UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
UINT64 MmioRead64(UINTN Address);
VOID MmioWrite8(UINTN Address, UINT8 Value);
VOID MmioWrite16(UINTN Address, UINT16 Value);
VOID MmioWrite32(UINTN Address, UINT32 Value);
VOID MmioWrite64(UINTN Address, UINT64 Value);

UINT64 AsmReadMsr64(UINT32 Index);
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value);
VOID AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
UINTN AsmReadCr0();
VOID AsmWriteCr0(UINTN Value);
VOID AsmWbinvd();
VOID CpuPause();

#if !defined(VYR_FIRMWARE)
// Host back-end: the simulated machine behind the accesses. Widths are 1, 2, 4 or 8 bytes.
struct HOST_HW_HOOKS {
  VOID* Context;
  UINT32 (*IoRead)(VOID* Context, UINT16 Port, UINT8 Width);
  VOID (*IoWrite)(VOID* Context, UINT16 Port, UINT8 Width, UINT32 Value);
  UINT64 (*MmioRead)(VOID* Context, UINT64 Address, UINT8 Width);
  VOID (*MmioWrite)(VOID* Context, UINT64 Address, UINT8 Width, UINT64 Value);
  UINT64 (*ReadMsr)(VOID* Context, UINT32 Index);
  VOID (*WriteMsr)(VOID* Context, UINT32 Index, UINT64 Value);
  VOID (*Cpuid)(VOID* Context, UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]);
  UINT64 (*ReadCr0)(VOID* Context);
  VOID (*WriteCr0)(VOID* Context, UINT64 Value);
  VOID (*Wbinvd)(VOID* Context);
  VOID (*Pause)(VOID* Context);
};

// Exported by every host build of a module; the simulator calls it before the entry point.
// Without hooks, reads return all ones and writes are dropped, as on an empty bus.
extern "C" VOID HostSetHwHooks(const HOST_HW_HOOKS* Hooks);
#endif
