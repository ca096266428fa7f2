// Pool helpers over the boot services (DXE modules and the application).
#include "common/pool.h"

#include "common/memory.h"
#include "common/module_globals.h"

VOID* AllocatePool(UINTN Size) {
  VOID* Buffer = nullptr;
  // Every allocation is boot-services data; any error status yields null.
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer);
  return EFI_ERROR(Status) ? nullptr : Buffer;
}

VOID* AllocateZeroPool(UINTN Size) {
  VOID* Buffer = AllocatePool(Size);
  return Buffer == nullptr ? nullptr : ZeroMem(Buffer, Size);
}

VOID* AllocateCopyPool(UINTN Size, const VOID* Source) {
  VOID* Buffer = AllocatePool(Size);
  // A zero size, or a source that is the new buffer itself, skips the copy.
  if (Buffer != nullptr && Size != 0 && Buffer != Source) {
    CopyMem(Buffer, Source, Size);
  }
  return Buffer;
}

VOID* ReallocatePool(UINTN OldSize, UINTN NewSize, VOID* OldBuffer) {
  VOID* Buffer = AllocateZeroPool(NewSize);
  if (Buffer == nullptr) {
    return nullptr;
  }
  if (OldBuffer != nullptr) {
    // Only the smaller size is copied; when growing, the tail stays zero, so going from 16 to 32
    // bytes copies 16 and leaves 16 zero.
    CopyMem(Buffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    // The old buffer is freed only after a successful allocation and copy.
    FreePool(OldBuffer);
  }
  return Buffer;
}

VOID FreePool(VOID* Buffer) {
  BootServices->FreePool(Buffer);
}
