// The memory reference code's outputs that SmbiosBmcDxe reads, for a machine whose firmware has
// none (OVMF under QEMU): the memory-topology protocol and the memory-map HOB, made from the
// machine's own SMBIOS memory-device (type 17) records.
#pragma once

#include "uefi/base.h"

// One socket with one memory node; the n-th installed memory device (a type-17 record with a
// size) is DIMM 0 of channel n (at most four). Returns the number of DIMMs described; *Status
// is the first failure (no SMBIOS protocol, no HOB list, no pool, the table install).
UINTN PublishMemoryMap(EFI_STATUS* Status);
