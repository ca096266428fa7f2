// FileBrowserDxe: browses the mounted file systems through the setup browser's menus and starts
// the UEFI application the user picks.
#pragma once

#include "uefi/file_browser.h"
#include "uefi/hii.h"
#include "uefi/system_table.h"

// What the image check makes of a file before it is handed to LoadImage.
enum IMAGE_CHECK_RESULT {
  ImageNotPe,               // no MZ and PE headers: LoadImage decides
  ImageSupported,           // a PE32+ EFI application for this platform
  ImageTypeNotSupported,    // not a PE32+ application, or headers cut short
  ImageMachineNotSupported, // an application for another processor
};

#define IMAGE_MACHINE_X64 0x8664
#define IMAGE_MACHINE_EBC 0x0EBC
#define IMAGE_MACHINE_AARCH64 0xAA64
#define IMAGE_MAGIC_PE32 0x010B
#define IMAGE_MAGIC_PE32_PLUS 0x020B
#define IMAGE_SUBSYSTEM_EFI_APPLICATION 10

// Reads only inside Buffer[0, Size). EbcPresent: the byte-code interpreter is installed.
IMAGE_CHECK_RESULT CheckImageType(const UINT8* Buffer, UINTN Size, BOOLEAN EbcPresent);

// The driver's HII handle and the string services over it (strings.cpp).
extern EFI_HII_HANDLE gFileBrowserHiiHandle;
extern EFI_HII_STRING_PROTOCOL* gHiiString;
// A string in the package language that best matches "PlatformLang", in pool memory the caller
// frees; null when it cannot be read.
CHAR16* GetBrowserString(EFI_STRING_ID Id);
// Gives Text the string id of menu line Slot, the same in every language. Lines reuse their ids
// from one menu to the next, so ids do not grow with every listing. 0 when Text cannot be
// registered.
EFI_STRING_ID SetMenuLineString(UINTN Slot, const CHAR16* Text);

// Text helpers (text.cpp).
UINTN BoundedStrLen(const CHAR16* Text, UINTN MaxChars);
// Formats with UCS-2 %s/%d arguments passed as 64-bit slots into a new pool string.
CHAR16* AllocatePrint(const CHAR16* Format, const UINT64* Arguments);
CHAR16* AllocateCopyString(const CHAR16* Text);

// Device paths (volume_name.cpp).
// The bytes of Path before its end node, or 0 with no end node within the walk's bound.
UINTN DevicePathPrefixSize(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN* Valid);
// The text of a volume's menu line, in pool memory.
CHAR16* VolumeDescription(EFI_HANDLE Volume, const EFI_DEVICE_PATH_PROTOCOL* Path);

EFI_STATUS EFIAPI OpenFileBrowser(FILE_BROWSER_PROTOCOL* This);
