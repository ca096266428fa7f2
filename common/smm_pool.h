// Pool helpers of an SMM driver: allocations come from the SMM system table's pool (runtime
// data, inside SMRAM); a free goes back to the SMM pool when the buffer lies inside one of the
// SMRAM ranges recorded at start-up, else to the boot services.
#pragma once

#include "uefi/smm.h"

// Set by the driver's entry once it has them; the helpers read them.
extern EFI_SMM_SYSTEM_TABLE2* Smst;
extern const EFI_SMRAM_DESCRIPTOR* SmramRanges;
extern UINTN SmramRangeCount;

// Null when there is no SMM system table or the allocation fails.
VOID* SmmAllocatePool(UINTN Size);
VOID* SmmAllocateZeroPool(UINTN Size);
VOID SmmFreePool(VOID* Buffer);

// True when [Address, Address + Length) overlaps any recorded SMRAM range, or wraps past the top
// of the address space. A Length of 0 is taken as 1: the address itself is checked.
BOOLEAN OverlapsSmram(UINT64 Address, UINT64 Length);
