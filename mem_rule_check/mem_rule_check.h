// The checks of MemRuleCheck, in the order the application runs them. Each prints its result
// to the console and returns a status that nobody combines.
#pragma once

#include "uefi/base.h"

EFI_STATUS CheckSetupDump();
EFI_STATUS CheckBmcQuery();
EFI_STATUS CheckMemTestSetupAbsent();
EFI_STATUS CheckSetupBackupAbsent();
EFI_STATUS CheckMemTestProtocolAbsent();
EFI_STATUS CheckMemRules();

// Prints the memory map with the firmware's descriptor stride. FALSE, after a line saying why,
// when the map cannot be walked safely (a stride shorter than a descriptor, or a map larger
// than its buffer).
BOOLEAN PrintMemoryMap(const UINT8* Map, UINTN BufferSize, UINTN MapSize, UINTN DescriptorSize);
