#pragma once

#include "uefi/base.h"

// ASCII name of an EFI status ("EFI_NOT_FOUND"), or null for a value outside the table.
const CHAR8* StatusName(EFI_STATUS Status);
