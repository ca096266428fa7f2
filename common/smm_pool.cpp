// Pool helpers of an SMM driver.
#include "common/smm_pool.h"

#include "common/memory.h"
#include "common/module_globals.h"

EFI_SMM_SYSTEM_TABLE2* Smst;
const EFI_SMRAM_DESCRIPTOR* SmramRanges;
UINTN SmramRangeCount;

// Returns null before Smst is set and when the SMM pool call fails; the buffer is runtime-services
// data.
VOID* SmmAllocatePool(UINTN Size) {
  if (Smst == nullptr) {
    return nullptr;
  }
  VOID* Buffer = nullptr;
  EFI_STATUS Status = Smst->SmmAllocatePool(EfiRuntimeServicesData, Size, &Buffer);
  return EFI_ERROR(Status) ? nullptr : Buffer;
}

VOID* SmmAllocateZeroPool(UINTN Size) {
  VOID* Buffer = SmmAllocatePool(Size);
  return Buffer == nullptr ? nullptr : ZeroMem(Buffer, Size);
}

VOID SmmFreePool(VOID* Buffer) {
  // Only the first byte is tested, and a buffer outside every recorded range, or any buffer before
  // Smst is set, goes to the boot-services pool.
  if (Smst != nullptr && OverlapsSmram(reinterpret_cast<UINTN>(Buffer), 1)) {
    Smst->SmmFreePool(Buffer);
  } else {
    BootServices->FreePool(Buffer);
  }
}

BOOLEAN OverlapsSmram(UINT64 Address, UINT64 Length) {
  if (Length == 0) {
    Length = 1;
  }
  const UINT64 Last = Address + (Length - 1);
  // Last is inclusive: Address 0xFFFFFFFFFFFFFFF0 with Length 0x20 gives Last 0x0F, below Address.
  if (Last < Address) {
    return TRUE; // wraps past 2^64
  }
  for (UINTN Index = 0; Index < SmramRangeCount; Index++) {
    const UINT64 Start = SmramRanges[Index].PhysicalStart;
    const UINT64 Size = SmramRanges[Index].PhysicalSize;
    if (Size == 0) {
      continue;
    }
    UINT64 End = Start + (Size - 1);
    // A range whose end overflows is clamped to the top of the address space.
    if (End < Start) {
      End = ~0ULL;
    }
    // Inclusive intervals overlap when each starts no later than the other ends.
    if (Address <= End && Start <= Last) {
      return TRUE;
    }
  }
  return FALSE;
}
