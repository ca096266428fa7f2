// The setup variables a platform's setup driver owns, with the default board's values: what the
// modules read and write exists from the first boot on.
#pragma once

#include "uefi/base.h"

struct SETUP_BYTE {
  UINT16 Offset;
  UINT8 Value;
};

struct SETUP_DEFAULT {
  const CHAR16* Name;
  EFI_GUID Guid;
  UINT16 Size;
  const SETUP_BYTE* Bytes; // the non-zero bytes; the rest is zero
  UINT8 ByteCount;
};

// Non-volatile, boot-service and run-time access.
#define SETUP_VARIABLE_ATTRIBUTES 7U

extern const SETUP_DEFAULT gSetupDefaults[];
extern const UINTN gSetupDefaultCount;

// Creates each variable of the table that does not exist yet. Returns how many were created;
// *Failed counts those that could not be (printed as they happen).
UINTN CreateMissingSetupVariables(UINTN* Failed);
