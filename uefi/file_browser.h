// The file browser's protocol: one call that runs the browser until the user leaves it.
#pragma once

#include "uefi/base.h"

struct FILE_BROWSER_PROTOCOL;
// Always returns EFI_SUCCESS; This is not used.
typedef EFI_STATUS(EFIAPI* OPEN_FILE_BROWSER)(FILE_BROWSER_PROTOCOL* This);

struct FILE_BROWSER_PROTOCOL {
  OPEN_FILE_BROWSER OpenFileBrowser;
};
