// The platform's HII database and string services: package lists registered by drivers (string
// packages only), strings added and rewritten per language, and read in a language of the
// package list. The display side (sim/setup_ui) reads strings through the same object.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"
#include "uefi/hii.h"

namespace sim {

struct HiiStringPackage {
  std::string Language;
  // Index Id - 1; an id reserved by NewString in another language and never set is empty.
  std::vector<std::optional<std::u16string>> Strings;
};

struct HiiPackageList {
  EFI_GUID Guid{};
  std::vector<HiiStringPackage> Packages;
};

// Parses a package list as a driver hands it over: header, packages up to the end package, each
// length checked against what contains it. Packages other than strings are skipped. Null with
// Error set when the list is malformed.
std::optional<HiiPackageList> ParseHiiPackageList(const uint8_t* Data, size_t Size,
                                                  std::string& Error);

// The language of Languages (in order) that best matches Wanted: the same tag (letter case
// aside), else Wanted with subtags cut from its end; else the first language.
std::string BestLanguage(const std::vector<std::string>& Languages, const std::string& Wanted);

class HiiDatabase {
public:
  explicit HiiDatabase(VariableStore& Variables);
  HiiDatabase(const HiiDatabase&) = delete;
  HiiDatabase& operator=(const HiiDatabase&) = delete;

  // Installs the database and string protocols on a handle of their own.
  void Install(DxeCore& Core);

  const HiiPackageList* Find(EFI_HII_HANDLE Handle) const;
  // The string in the language that "PlatformLang" asks for (best match), else empty.
  std::u16string Text(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) const;
  // How many string ids the list holds (the highest id).
  size_t StringCount(EFI_HII_HANDLE Handle) const;

  // The services, as the protocols call them.
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* List, EFI_HII_HANDLE* Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  EFI_STATUS NewString(EFI_HII_HANDLE Handle, EFI_STRING_ID* Id, const CHAR8* Language,
                       const CHAR16* String);
  EFI_STATUS GetString(const CHAR8* Language, EFI_HII_HANDLE Handle, EFI_STRING_ID Id,
                       CHAR16* String, UINTN* Size) const;
  EFI_STATUS SetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8* Language,
                       const CHAR16* String);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE Handle, CHAR8* Languages, UINTN* Size) const;

private:
  HiiStringPackage* Package(EFI_HII_HANDLE Handle, const CHAR8* Language);
  VariableStore& Variables_;
  std::map<EFI_HII_HANDLE, HiiPackageList> Lists_;
  uintptr_t NextHandle_ = 0x48490001; // "HI", opaque to drivers
  struct DatabaseInterface {
    EFI_HII_DATABASE_PROTOCOL Protocol;
    HiiDatabase* Owner;
  } Database_{};
  struct StringInterface {
    EFI_HII_STRING_PROTOCOL Protocol;
    HiiDatabase* Owner;
  } String_{};
};

} // namespace sim
