// Walking the HOB list that PEI handed to DXE (the entry glue's HobList).
#pragma once

#include "uefi/hob.h"

// The first GUID-extension HOB named Name in the list that starts at HobStart, or null.
//
// The walk trusts nothing in the list beyond what it checks: it ends at the end-of-list HOB, and
// also at a HOB whose length is below the generic header's size (a length of 0 would otherwise
// loop for ever, and a shorter one would run the next header into this one). When the list starts
// with the handoff HOB, as PEI hands it over, the walk also ends at a HOB that would run past the
// end-of-list HOB the handoff HOB names (a corrupt length would otherwise carry it beyond the
// list). A length that is not a multiple of 8 is walked as given: the status HOB of the PEI probe
// says 28, and x86 reads the headers after it unaligned. A GUID HOB too short
// to hold its name is passed over by its length without reading the name. A null HobStart finds
// nothing. Callers check the size of the data they read (GuidHobDataSize).
const EFI_HOB_GUID_TYPE* GetFirstGuidHob(const VOID* HobStart, const EFI_GUID* Name);
