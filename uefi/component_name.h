// Component name (ISO 639-2 languages) and component name 2 (RFC 4646 languages): the names a
// driver gives itself and the controllers it manages. Both have this layout.
#pragma once

#include "uefi/base.h"

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_STATUS(EFIAPI* GetDriverName)
  (EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** DriverName);
  // The name stays the driver's: the caller must not free or change it.
  EFI_STATUS(EFIAPI* GetControllerName)
  (EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
   const CHAR8* Language, CHAR16** ControllerName);
  const CHAR8* SupportedLanguages;
};
typedef EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME_PROTOCOL;
