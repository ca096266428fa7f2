#pragma once

#include "uefi/base.h"

// Formats an 8-bit format into a 321-character UCS-2 buffer and writes it to ConOut. Returns
// the characters formatted, or 0 when nothing could be written.
UINTN EFIAPI ConsolePrint(const CHAR8* Format, ...);
