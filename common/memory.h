// Memory and pool helpers. Each returns its first argument unless said otherwise.
#pragma once

#include "uefi/base.h"

VOID* ZeroMem(VOID* Buffer, UINTN Length);
VOID* SetMem(VOID* Buffer, UINTN Length, UINT8 Value);
VOID* FillMem(VOID* Buffer, UINT8 Value, UINTN Length);
// Overlap allowed: the result equals a copy through a temporary buffer.
VOID* CopyMem(VOID* Destination, const VOID* Source, UINTN Length);

// Boot-services data pool; null when the allocation fails.
VOID* AllocatePool(UINTN Size);
VOID* AllocateZeroPool(UINTN Size);
VOID* AllocateCopyPool(UINTN Size, const VOID* Source);
// Returns null and keeps OldBuffer when the new allocation fails.
VOID* ReallocatePool(UINTN OldSize, UINTN NewSize, VOID* OldBuffer);
VOID FreePool(VOID* Buffer);
