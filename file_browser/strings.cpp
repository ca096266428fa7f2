// The driver's strings: read in the language that "PlatformLang" asks for, and the strings of
// menu lines registered once per line and rewritten for every menu after that.
#include "common/memory.h"
#include "common/module_globals.h"
#include "common/pool.h"
#include "file_browser/file_browser.h"
#include "uefi/guids.h"

EFI_HII_HANDLE gFileBrowserHiiHandle;
EFI_HII_STRING_PROTOCOL* gHiiString;

// Ids of menu lines by position. A menu with more lines than this registers its extra lines anew
// each time; below it, the ids in use never exceed the longest menu shown.
constexpr UINTN kMenuLineSlots = 2048;
static EFI_STRING_ID gMenuLineIds[kMenuLineSlots];

// Language tags are short; a longer "PlatformLang" is not one we could match anyway.
constexpr UINTN kMaxLanguageTag = 64;

// The package list's languages ("en-US;zh-CN;x-UEFI-OKR"), in pool memory; null on failure.
static CHAR8* PackageLanguages() {
  if (gHiiString == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  EFI_STATUS Status = gHiiString->GetLanguages(gHiiString, gFileBrowserHiiHandle, nullptr, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return nullptr;
  }
  CHAR8* Languages = static_cast<CHAR8*>(AllocateZeroPool(Size + 1));
  if (Languages == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(gHiiString->GetLanguages(gHiiString, gFileBrowserHiiHandle, Languages, &Size))) {
    FreePool(Languages);
    return nullptr;
  }
  return Languages; // the extra zero byte terminates it whatever the service wrote
}

static CHAR8 Lower(CHAR8 C) {
  return C >= 'A' && C <= 'Z' ? static_cast<CHAR8>(C - 'A' + 'a') : C;
}

// Whether the Length characters of Tag equal the language of List that starts at Start and ends
// at ';' or the end, letter case aside.
static bool SameTag(const CHAR8* Tag, UINTN Length, const CHAR8* Start) {
  UINTN I = 0;
  for (; I < Length; I++) {
    if (Start[I] == 0 || Start[I] == ';' || Lower(Start[I]) != Lower(Tag[I])) {
      return false;
    }
  }
  return Start[I] == 0 || Start[I] == ';';
}

// The language of List that best matches Wanted, written into Out (kMaxLanguageTag bytes): the
// same tag, else Wanted with subtags cut from its end one at a time; else List's first language.
static VOID BestLanguage(const CHAR8* List, const CHAR8* Wanted, CHAR8* Out) {
  UINTN Length = 0;
  while (Wanted[Length] != 0) {
    Length++;
  }
  const CHAR8* Found = List;
  while (Length > 0) {
    for (const CHAR8* Start = List; *Start != 0;) {
      if (SameTag(Wanted, Length, Start)) {
        Found = Start;
        Length = 0;
        break;
      }
      while (*Start != 0 && *Start != ';') {
        Start++;
      }
      if (*Start == ';') {
        Start++;
      }
    }
    while (Length > 0 && Wanted[Length - 1] != '-') {
      Length--;
    }
    if (Length > 0) {
      Length--; // the '-' itself
    }
  }
  UINTN I = 0;
  for (; I + 1 < kMaxLanguageTag && Found[I] != 0 && Found[I] != ';'; I++) {
    Out[I] = Found[I];
  }
  Out[I] = 0;
}

// "PlatformLang" (an ASCII tag) into Out, or an empty string.
static VOID PlatformLanguage(CHAR8* Out) {
  Out[0] = 0;
  UINTN Size = kMaxLanguageTag - 1;
  if (EFI_ERROR(RuntimeServices->GetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, nullptr,
                                             &Size, Out))) {
    Out[0] = 0;
    return;
  }
  Out[Size < kMaxLanguageTag ? Size : kMaxLanguageTag - 1] = 0;
}

CHAR16* GetBrowserString(EFI_STRING_ID Id) {
  CHAR8* Languages = PackageLanguages();
  if (Languages == nullptr) {
    return nullptr;
  }
  CHAR8 Wanted[kMaxLanguageTag];
  CHAR8 Language[kMaxLanguageTag];
  PlatformLanguage(Wanted);
  BestLanguage(Languages, Wanted, Language);
  FreePool(Languages);

  UINTN Size = 0;
  EFI_STATUS Status = gHiiString->GetString(gHiiString, Language, gFileBrowserHiiHandle, Id,
                                            nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One character more than asked for, zeroed: the text ends inside its buffer in any case.
  CHAR16* Text = static_cast<CHAR16*>(AllocateZeroPool(Size + sizeof(CHAR16)));
  if (Text == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(gHiiString->GetString(gHiiString, Language, gFileBrowserHiiHandle, Id, Text, &Size,
                                      nullptr))) {
    FreePool(Text);
    return nullptr;
  }
  return Text;
}

// Calls Each for every language of List with a terminated copy of its tag.
template <typename F> static bool ForEachLanguage(const CHAR8* List, F Each) {
  bool First = true;
  for (const CHAR8* Start = List; *Start != 0;) {
    CHAR8 Tag[kMaxLanguageTag];
    UINTN I = 0;
    for (; Start[I] != 0 && Start[I] != ';'; I++) {
      if (I + 1 < kMaxLanguageTag) {
        Tag[I] = Start[I];
      }
    }
    Tag[I + 1 < kMaxLanguageTag ? I : kMaxLanguageTag - 1] = 0;
    Start += I;
    if (*Start == ';') {
      Start++;
    }
    if (!Each(Tag, First)) {
      return false;
    }
    First = false;
  }
  return true;
}

// Registers Text as a new string: NewString for the package's first language, then SetString for
// each other one, so every language shows the same text. 0 on failure.
static EFI_STRING_ID NewBrowserString(const CHAR16* Text) {
  CHAR8* Languages = PackageLanguages();
  if (Languages == nullptr) {
    return 0;
  }
  EFI_STRING_ID Id = 0;
  ForEachLanguage(Languages, [&](const CHAR8* Tag, bool First) {
    if (First) {
      return !EFI_ERROR(gHiiString->NewString(gHiiString, gFileBrowserHiiHandle, &Id, Tag, nullptr,
                                              Text, nullptr));
    }
    gHiiString->SetString(gHiiString, gFileBrowserHiiHandle, Id, Tag, Text, nullptr);
    return true;
  });
  FreePool(Languages);
  return Id;
}

// Rewrites string Id in every language. False when a language could not take it.
static bool SetBrowserString(EFI_STRING_ID Id, const CHAR16* Text) {
  CHAR8* Languages = PackageLanguages();
  if (Languages == nullptr) {
    return false;
  }
  const bool Done = ForEachLanguage(Languages, [&](const CHAR8* Tag, bool) {
    return !EFI_ERROR(
        gHiiString->SetString(gHiiString, gFileBrowserHiiHandle, Id, Tag, Text, nullptr));
  });
  FreePool(Languages);
  return Done;
}

EFI_STRING_ID SetMenuLineString(UINTN Slot, const CHAR16* Text) {
  if (Slot < kMenuLineSlots && gMenuLineIds[Slot] != 0 &&
      SetBrowserString(gMenuLineIds[Slot], Text)) {
    return gMenuLineIds[Slot];
  }
  const EFI_STRING_ID Id = NewBrowserString(Text);
  if (Slot < kMenuLineSlots && Id != 0) {
    gMenuLineIds[Slot] = Id;
  }
  return Id;
}
