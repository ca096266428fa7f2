// The setup browser's display service (SetupUiProtocol) on the firmware's text console, for a
// machine whose firmware has no such browser (OVMF): FileBrowserDxe's menus and message boxes
// drawn with ConOut and driven by ConIn keys, so the browser can be used over a serial line.
#pragma once

#include "uefi/setup_ui.h"

// Installs the protocol on a new handle. Needs the HII string protocol (the menu's lines are
// HII strings); its absence is the status.
EFI_STATUS InstallConsoleSetupUi();
