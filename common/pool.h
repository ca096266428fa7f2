// Pool helpers over the boot services (DXE modules and the application).
#pragma once

#include "uefi/base.h"

// Boot-services data pool; null when the allocation fails.
VOID* AllocatePool(UINTN Size);
VOID* AllocateZeroPool(UINTN Size);
VOID* AllocateCopyPool(UINTN Size, const VOID* Source);
// Returns null and keeps OldBuffer when the new allocation fails.
VOID* ReallocatePool(UINTN OldSize, UINTN NewSize, VOID* OldBuffer);
VOID FreePool(VOID* Buffer);
