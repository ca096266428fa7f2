// Human interface infrastructure: package lists and string packages as they are laid out in
// memory, and the HII database and string protocols.
#pragma once

#include "uefi/base.h"

typedef VOID* EFI_HII_HANDLE;
typedef UINT16 EFI_STRING_ID;

// Every package starts with this header: a 24-bit length (header included) and a type.
struct EFI_HII_PACKAGE_HEADER {
  UINT8 Length[3];
  UINT8 Type;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "package header is 4 bytes");

#define EFI_HII_PACKAGE_STRINGS 0x04
#define EFI_HII_PACKAGE_END 0xDF

struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength; // the whole list, this header and the end package included
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header is 20 bytes");

// A string package header; Language (ASCII, null-terminated) follows LanguageName. The string
// blocks start at StringInfoOffset from the package start.
#pragma pack(push, 1)
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  // CHAR8 Language[];
};
#pragma pack(pop)
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 46, "string package header before Language");
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12, "LanguageWindow");
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44, "LanguageName");

// String block types used here: one UCS-2 string (the next id), and the end of the blocks.
#define EFI_HII_SIBT_END 0x00
#define EFI_HII_SIBT_STRING_UCS2 0x14

struct EFI_FONT_INFO;

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_STATUS(EFIAPI* NewPackageList)
  (const EFI_HII_DATABASE_PROTOCOL* This, const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
   EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle);
  EFI_STATUS(EFIAPI* RemovePackageList)
  (const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle);
  VOID* UpdatePackageList;
  VOID* ListPackageLists;
  VOID* ExportPackageLists;
  VOID* RegisterPackageNotify;
  VOID* UnregisterPackageNotify;
  VOID* FindKeyboards;
  VOID* GetKeyboardLayout;
  VOID* SetKeyboardLayout;
  VOID* GetPackageListHandle;
};

struct EFI_HII_STRING_PROTOCOL {
  EFI_STATUS(EFIAPI* NewString)
  (const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_STRING_ID* StringId,
   const CHAR8* Language, const CHAR16* LanguageName, const CHAR16* String,
   const EFI_FONT_INFO* StringFontInfo);
  // StringSize is in bytes, terminator included; EFI_BUFFER_TOO_SMALL gives the size needed.
  EFI_STATUS(EFIAPI* GetString)
  (const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language, EFI_HII_HANDLE PackageList,
   EFI_STRING_ID StringId, CHAR16* String, UINTN* StringSize, EFI_FONT_INFO** StringFontInfo);
  EFI_STATUS(EFIAPI* SetString)
  (const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
   const CHAR8* Language, const CHAR16* String, const EFI_FONT_INFO* StringFontInfo);
  // The package list's languages as one ASCII string, separated by ';'.
  EFI_STATUS(EFIAPI* GetLanguages)
  (const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, CHAR8* Languages,
   UINTN* LanguagesSize);
  VOID* GetSecondaryLanguages;
};
#if VYR_X64
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, SetString) == 16, "SetString");
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages) == 24, "GetLanguages");
#endif
