/*
 * Holds HII package lists in memory and serves the database and string protocols over them.
 * NewPackageList parses a driver's list into string packages, one per language, and stores it
 * under a new handle; the string calls then add, read and rewrite strings by handle, id and
 * language. String id N sits at index N - 1 of each language's vector, and NewString reserves a
 * new id in all languages at once, which keeps ids aligned across languages. The protocol
 * callbacks reach the object through the Owner field stored after each protocol struct. Text picks
 * a language from the PlatformLang variable through BestLanguage.
 */
#include "sim/hii/hii_database.h"

#include <algorithm>
#include <cstring>

#include "uefi/guids.h"

namespace sim {

namespace {

// A package begins with a 24-bit little-endian length followed by a type byte: the bytes 01 02 00
// give 0x201, which is 513.
uint32_t Get24(const uint8_t* P) {
  return P[0] | (P[1] << 8) | (P[2] << 16);
}

// Passes each byte through unsigned char so that bytes above 127 are valid input to tolower.
std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Text;
}

// A UCS-2 string of a block, read without running past End.
std::optional<std::u16string> ReadUcs2(const uint8_t*& P, const uint8_t* End) {
  std::u16string Text;
  for (;;) {
    // Checked before each character, so a string whose terminator would fall past End fails
    // instead of reading beyond the package.
    if (End - P < 2) {
      return std::nullopt;
    }
    const char16_t C = static_cast<char16_t>(P[0] | (P[1] << 8));
    // P advances in place, so on success the caller goes on at the byte after the terminator.
    P += 2;
    if (C == 0) {
      return Text;
    }
    Text += C;
  }
}

std::optional<HiiStringPackage> ParseStringPackage(const uint8_t* P, size_t Length,
                                                   std::string& Error) {
  // The fixed header and at least one language byte must fit.
  if (Length < sizeof(EFI_HII_STRING_PACKAGE_HDR) + 1) {
    Error = "string package shorter than its header";
    return std::nullopt;
  }
  uint32_t HdrSize, InfoOffset;
  // HdrSize and InfoOffset follow the 4-byte length-and-type header.
  std::memcpy(&HdrSize, P + 4, 4);
  std::memcpy(&InfoOffset, P + 8, 4);
  // HdrSize must leave room for a language after the fixed header, and both offsets must lie
  // inside the package, so the language read and the block start below stay within it.
  if (HdrSize > Length || InfoOffset > Length || HdrSize <= sizeof(EFI_HII_STRING_PACKAGE_HDR)) {
    Error = "string package header sizes outside the package";
    return std::nullopt;
  }
  HiiStringPackage Package;
  const auto* Language = reinterpret_cast<const char*>(P + sizeof(EFI_HII_STRING_PACKAGE_HDR));
  const size_t MaxLanguage = HdrSize - sizeof(EFI_HII_STRING_PACKAGE_HDR);
  // strnlen stops at HdrSize, so a language without a terminator is cut there instead of being
  // read further.
  Package.Language.assign(Language, strnlen(Language, MaxLanguage));
  const uint8_t* Block = P + InfoOffset;
  const uint8_t* End = P + Length;
  // Each UCS-2 block takes the next id: the first string is id 1, at index 0.
  while (Block < End) {
    const uint8_t Type = *Block++;
    if (Type == EFI_HII_SIBT_END) {
      return Package;
    }
    // Any other block type rejects the whole package.
    if (Type != EFI_HII_SIBT_STRING_UCS2) {
      Error = "string block type " + std::to_string(Type) + " is not modelled";
      return std::nullopt;
    }
    auto Text = ReadUcs2(Block, End);
    if (!Text) {
      Error = "string block runs past its package";
      return std::nullopt;
    }
    Package.Strings.push_back(std::move(*Text));
  }
  // Running off the end of the package, including an InfoOffset equal to Length, means no end
  // block was found.
  Error = "string package without an end block";
  return std::nullopt;
}

// Record must match DatabaseInterface in the header, with Protocol first and Owner after it; the
// cast reads Owner just past the protocol the caller was given.
HiiDatabase& Of(const EFI_HII_DATABASE_PROTOCOL* This) {
  // The protocol is the first member of the interface record that names its owner.
  struct Record {
    EFI_HII_DATABASE_PROTOCOL Protocol;
    HiiDatabase* Owner;
  };
  return *reinterpret_cast<const Record*>(This)->Owner;
}

// The same layout rule, matched against StringInterface.
HiiDatabase& Of(const EFI_HII_STRING_PROTOCOL* This) {
  struct Record {
    EFI_HII_STRING_PROTOCOL Protocol;
    HiiDatabase* Owner;
  };
  return *reinterpret_cast<const Record*>(This)->Owner;
}

EFI_STATUS EFIAPI NewPackageListEntry(const EFI_HII_DATABASE_PROTOCOL* This,
                                      const EFI_HII_PACKAGE_LIST_HEADER* List, EFI_HANDLE,
                                      EFI_HII_HANDLE* Handle) {
  DxeCore::Active();
  return Of(This).NewPackageList(List, Handle);
}
EFI_STATUS EFIAPI RemovePackageListEntry(const EFI_HII_DATABASE_PROTOCOL* This,
                                         EFI_HII_HANDLE Handle) {
  DxeCore::Active();
  return Of(This).RemovePackageList(Handle);
}
// The language-name and font-info parameters are ignored.
EFI_STATUS EFIAPI NewStringEntry(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                 EFI_STRING_ID* Id, const CHAR8* Language, const CHAR16*,
                                 const CHAR16* String, const EFI_FONT_INFO*) {
  DxeCore::Active();
  return Of(This).NewString(Handle, Id, Language, String);
}
EFI_STATUS EFIAPI GetStringEntry(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                                 EFI_HII_HANDLE Handle, EFI_STRING_ID Id, CHAR16* String,
                                 UINTN* Size, EFI_FONT_INFO** FontInfo) {
  DxeCore::Active();
  // Font info is not modelled, so a non-null out pointer is cleared.
  if (FontInfo != nullptr) {
    *FontInfo = nullptr;
  }
  return Of(This).GetString(Language, Handle, Id, String, Size);
}
EFI_STATUS EFIAPI SetStringEntry(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                 EFI_STRING_ID Id, const CHAR8* Language, const CHAR16* String,
                                 const EFI_FONT_INFO*) {
  DxeCore::Active();
  return Of(This).SetString(Handle, Id, Language, String);
}
EFI_STATUS EFIAPI GetLanguagesEntry(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                    CHAR8* Languages, UINTN* Size) {
  DxeCore::Active();
  return Of(This).GetLanguages(Handle, Languages, Size);
}

} // namespace

// For example, a list made of its 20-byte header and a 4-byte end package has Length 24: At starts
// at 20, the end package is read there, and an empty list is returned.
std::optional<HiiPackageList> ParseHiiPackageList(const uint8_t* Data, size_t Size,
                                                  std::string& Error) {
  if (Data == nullptr || Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    Error = "package list shorter than its header";
    return std::nullopt;
  }
  HiiPackageList List;
  std::memcpy(&List.Guid, Data, sizeof(EFI_GUID));
  uint32_t Length;
  std::memcpy(&Length, Data + 16, 4);
  // Length must hold the header plus one package header, and must not exceed the buffer.
  if (Length < sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 4 || Length > Size) {
    Error = "package list length " + std::to_string(Length) + " outside its buffer";
    return std::nullopt;
  }
  size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (At + 4 <= Length) {
    const uint32_t PackageLength = Get24(Data + At);
    const uint8_t Type = Data[At + 3];
    // A length below 4 is refused, which also makes At advance on each pass; any other length must
    // fit in what is left of the list.
    if (PackageLength < 4 || PackageLength > Length - At) {
      Error = "package length " + std::to_string(PackageLength) + " outside the list";
      return std::nullopt;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      return List;
    }
    // Only string packages are kept; other types are stepped over by their length.
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      auto Package = ParseStringPackage(Data + At, PackageLength, Error);
      if (!Package) {
        return std::nullopt;
      }
      List.Packages.push_back(std::move(*Package));
    }
    At += PackageLength;
  }
  Error = "package list without an end package";
  return std::nullopt;
}

// For example, with Languages {"fr-FR", "EN"} and Wanted "en-GB", "en-gb" matches nothing, so it
// is cut to "en", which matches "EN" and is returned in that spelling. An empty Wanted skips the
// loop and gives the first language.
std::string BestLanguage(const std::vector<std::string>& Languages, const std::string& Wanted) {
  if (Languages.empty()) {
    return "";
  }
  std::string Tag = Lower(Wanted);
  while (!Tag.empty()) {
    for (const auto& L : Languages) {
      if (Lower(L) == Tag) {
        return L;
      }
    }
    const auto Dash = Tag.rfind('-');
    Tag = Dash == std::string::npos ? "" : Tag.substr(0, Dash);
  }
  return Languages.front();
}

// Only these protocol members are set; the others stay null from the zeroed Database_ and String_.
// Owner is what Of reads back.
HiiDatabase::HiiDatabase(VariableStore& Variables) : Variables_(Variables) {
  Database_.Protocol.NewPackageList = NewPackageListEntry;
  Database_.Protocol.RemovePackageList = RemovePackageListEntry;
  Database_.Owner = this;
  String_.Protocol.NewString = NewStringEntry;
  String_.Protocol.GetString = GetStringEntry;
  String_.Protocol.SetString = SetStringEntry;
  String_.Protocol.GetLanguages = GetLanguagesEntry;
  String_.Owner = this;
}

void HiiDatabase::Install(DxeCore& Core) {
  EFI_HANDLE Handle = nullptr;
  Core.InstallProtocol(&Handle, gEfiHiiDatabaseProtocolGuid, &Database_.Protocol);
  // The first install fills Handle, so the second puts the string protocol on that same handle.
  Core.InstallProtocol(&Handle, gEfiHiiStringProtocolGuid, &String_.Protocol);
}

EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* List,
                                       EFI_HII_HANDLE* Handle) {
  if (List == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint32_t Length;
  // The call carries no buffer size, so the list's own length field at offset 16 serves as the
  // size.
  std::memcpy(&Length, reinterpret_cast<const uint8_t*>(List) + 16, 4);
  std::string Error;
  // Parsing copies the strings, so the caller's buffer need not outlive this call.
  auto Parsed = ParseHiiPackageList(reinterpret_cast<const uint8_t*>(List), Length, Error);
  if (!Parsed) {
    DxeCore::Active().TheLog.Line("hii", "NewPackageList refused: " + Error);
    return EFI_INVALID_PARAMETER;
  }
  // Each GUID may be registered once; a second list with the same GUID is refused.
  for (const auto& [H, Existing] : Lists_) {
    if (Existing.Guid == Parsed->Guid) {
      return EFI_INVALID_PARAMETER; // a list with this GUID is registered already
    }
  }
  *Handle = reinterpret_cast<EFI_HII_HANDLE>(NextHandle_++);
  // Handles count up from NextHandle_ and are never reused, even after RemovePackageList.
  Lists_[*Handle] = std::move(*Parsed);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE Handle) {
  // erase returns the number of entries removed: 1 for a known handle, 0 otherwise.
  return Lists_.erase(Handle) == 1 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

const HiiPackageList* HiiDatabase::Find(EFI_HII_HANDLE Handle) const {
  auto It = Lists_.find(Handle);
  return It == Lists_.end() ? nullptr : &It->second;
}

// Matches the language without regard to letter case and returns the first package that has it;
// returns null for an unknown handle or a null language.
HiiStringPackage* HiiDatabase::Package(EFI_HII_HANDLE Handle, const CHAR8* Language) {
  auto It = Lists_.find(Handle);
  if (It == Lists_.end() || Language == nullptr) {
    return nullptr;
  }
  for (auto& P : It->second.Packages) {
    if (Lower(P.Language) == Lower(Language)) {
      return &P;
    }
  }
  return nullptr;
}

// Languages can hold different counts after parsing, so the largest count is the highest id; an
// unknown handle gives 0.
size_t HiiDatabase::StringCount(EFI_HII_HANDLE Handle) const {
  const HiiPackageList* List = Find(Handle);
  size_t Count = 0;
  for (const auto& P : List != nullptr ? List->Packages : std::vector<HiiStringPackage>{}) {
    Count = std::max(Count, P.Strings.size());
  }
  return Count;
}

EFI_STATUS HiiDatabase::NewString(EFI_HII_HANDLE Handle, EFI_STRING_ID* Id, const CHAR8* Language,
                                  const CHAR16* String) {
  if (Id == nullptr || String == nullptr || Language == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = Lists_.find(Handle);
  if (It == Lists_.end()) {
    return EFI_NOT_FOUND;
  }
  HiiStringPackage* Target = Package(Handle, Language);
  if (Target == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The new id is reserved in every language of the list; only Language gets the text.
  const size_t NewId = StringCount(Handle) + 1;
  // Ids are 16-bit, so 0xFFFF is the last one.
  if (NewId > 0xFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (auto& P : It->second.Packages) {
    P.Strings.resize(NewId);
  }
  Target->Strings[NewId - 1] = std::u16string(String);
  *Id = static_cast<EFI_STRING_ID>(NewId);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetString(const CHAR8* Language, EFI_HII_HANDLE Handle, EFI_STRING_ID Id,
                                  CHAR16* String, UINTN* Size) const {
  if (Language == nullptr || Size == nullptr || Id == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const HiiPackageList* List = Find(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  const HiiStringPackage* Found = nullptr;
  // The loop has no break, so if two packages share a language the last one is read here, while
  // Package returns the first.
  for (const auto& P : List->Packages) {
    if (Lower(P.Language) == Lower(Language)) {
      Found = &P;
    }
  }
  if (Found == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  // An id past the vector, or a reserved id never set in this language, gives EFI_NOT_FOUND,
  // whereas a missing language gave EFI_INVALID_LANGUAGE.
  if (Id > Found->Strings.size() || !Found->Strings[Id - 1]) {
    return EFI_NOT_FOUND;
  }
  const std::u16string& Text = *Found->Strings[Id - 1];
  // Size is in bytes and includes the terminator, so "Hi" needs 6; a short buffer or a null String
  // returns that needed size.
  const UINTN Needed = (Text.size() + 1) * sizeof(CHAR16);
  if (*Size < Needed || String == nullptr) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, Text.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::SetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8* Language,
                                  const CHAR16* String) {
  if (String == nullptr || Language == nullptr || Id == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Find(Handle) == nullptr) {
    return EFI_NOT_FOUND;
  }
  HiiStringPackage* Target = Package(Handle, Language);
  // Only ids that already exist in some language can be rewritten; this never creates a new id.
  if (Target == nullptr || Id > StringCount(Handle)) {
    return EFI_NOT_FOUND;
  }
  // This language may be shorter than the highest id, as it can be after parsing, so it grows to
  // hold Id first.
  Target->Strings.resize(std::max<size_t>(Target->Strings.size(), Id));
  Target->Strings[Id - 1] = std::u16string(String);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetLanguages(EFI_HII_HANDLE Handle, CHAR8* Languages, UINTN* Size) const {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const HiiPackageList* List = Find(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::string Text;
  for (const auto& P : List->Packages) {
    // Languages are joined by ';' in package order: en-US and fr-FR give "en-US;fr-FR", with Size
    // 12 counting the terminator. A list with no string packages gives an empty string of Size 1.
    Text += (Text.empty() ? "" : ";") + P.Language;
  }
  if (*Size < Text.size() + 1 || Languages == nullptr) {
    *Size = Text.size() + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, Text.c_str(), Text.size() + 1);
  *Size = Text.size() + 1;
  return EFI_SUCCESS;
}

std::u16string HiiDatabase::Text(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) const {
  const HiiPackageList* List = Find(Handle);
  if (List == nullptr || List->Packages.empty() || Id == 0) {
    return u"";
  }
  std::string Wanted;
  // Without PlatformLang, Wanted stays empty and BestLanguage returns the first package's
  // language.
  const Variable* PlatformLang = Variables_.Find(u"PlatformLang", gEfiGlobalVariableGuid);
  if (PlatformLang != nullptr) {
    Wanted.assign(PlatformLang->Data.begin(), PlatformLang->Data.end());
    Wanted = Wanted.c_str(); // up to its terminator
  }
  std::vector<std::string> Languages;
  for (const auto& P : List->Packages) {
    Languages.push_back(P.Language);
  }
  const std::string Language = BestLanguage(Languages, Wanted);
  for (const auto& P : List->Packages) {
    // BestLanguage returns the spelling stored in Languages, so an exact match finds the package;
    // if that language lacks the id, the result is empty and no other language is tried.
    if (P.Language == Language && Id <= P.Strings.size() && P.Strings[Id - 1]) {
      return *P.Strings[Id - 1];
    }
  }
  return u"";
}

} // namespace sim
