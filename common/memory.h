// Memory helpers of every image, DXE and PEI. Each returns its first argument.
#pragma once

#include "uefi/base.h"

VOID* ZeroMem(VOID* Buffer, UINTN Length);
VOID* SetMem(VOID* Buffer, UINTN Length, UINT8 Value);
VOID* FillMem(VOID* Buffer, UINT8 Value, UINTN Length);
// Overlap allowed: the result equals a copy through a temporary buffer.
VOID* CopyMem(VOID* Destination, const VOID* Source, UINTN Length);
