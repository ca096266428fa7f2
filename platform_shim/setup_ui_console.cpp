#include "platform_shim/setup_ui_console.h"

#include "common/module_globals.h"
#include "common/pool.h"
#include "uefi/guids.h"
#include "uefi/system_table.h"

// Keys (UEFI scan codes and characters).
static constexpr UINT16 kScanUp = 0x01;
static constexpr UINT16 kScanDown = 0x02;
static constexpr CHAR16 kCharEnter = 0x0D;

static EFI_HII_STRING_PROTOCOL* gHiiString = nullptr;

static VOID Out(const CHAR16* Text) {
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Text);
}

// Writes an HII string of the package list in English (the browser's strings have it); an id
// without text writes nothing.
static VOID OutString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  if (Id == 0) {
    return;
  }
  UINTN Size = 0;
  CHAR16 Probe = 0;
  EFI_STATUS Status =
      gHiiString->GetString(gHiiString, "en-US", Handle, Id, &Probe, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return;
  }
  auto* Text = static_cast<CHAR16*>(AllocateZeroPool(Size + sizeof(CHAR16)));
  if (Text == nullptr) {
    return;
  }
  if (!EFI_ERROR(gHiiString->GetString(gHiiString, "en-US", Handle, Id, Text, &Size, nullptr))) {
    Out(Text);
  }
  FreePool(Text);
}

// The next key; waits for the console's key event.
static EFI_INPUT_KEY ReadKey() {
  auto* In = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*>(SystemTable->ConIn);
  EFI_INPUT_KEY Key = {0, 0};
  for (;;) {
    if (!EFI_ERROR(In->ReadKeyStroke(In, &Key))) {
      return Key;
    }
    UINTN Index = 0;
    BootServices->WaitForEvent(1, &In->WaitForKey, &Index);
  }
}

static BOOLEAN Selectable(const SETUP_UI_MENU_ITEM& Item) {
  return (Item.Flags & SETUP_UI_MENU_ITEM_NO_TEXT) == 0;
}

// The screen: the title, a blank line, one line per item ("> " in front of the highlighted
// one), a blank line, the help and the keys. The whole screen is drawn again after each key.
static VOID DrawMenu(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId, EFI_STRING_ID HelpId,
                     const SETUP_UI_MENU_ITEM* Items, UINT16 Count, UINT16 Current) {
  SystemTable->ConOut->ClearScreen(SystemTable->ConOut);
  OutString(Handle, TitleId);
  Out(u"\r\n\r\n");
  for (UINT16 I = 0; I < Count; I++) {
    Out(I == Current ? u"> " : u"  ");
    if (Selectable(Items[I])) {
      OutString(Handle, Items[I].StringId);
    }
    Out(u"\r\n");
  }
  Out(u"\r\n");
  OutString(Handle, HelpId);
  Out(u"\r\n[Up/Down] move  [Enter] choose  [Esc] back\r\n");
}

static EFI_STATUS EFIAPI ConsoleMenu(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId,
                                     EFI_STRING_ID HelpId, SETUP_UI_MENU_ITEM* Items, UINT16 Count,
                                     UINT16* Selection) {
  if (Selection == nullptr || (Items == nullptr && Count != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Current = *Selection < Count ? *Selection : 0;
  // The highlight starts on a line that can be chosen when there is one.
  for (UINT16 Step = 0; Step < Count && !Selectable(Items[Current]); Step++) {
    Current = static_cast<UINT16>((Current + 1) % Count);
  }
  for (;;) {
    DrawMenu(Handle, TitleId, HelpId, Items, Count, Current);
    const EFI_INPUT_KEY Key = ReadKey();
    if (Key.ScanCode == SCAN_ESC) {
      return EFI_ABORTED;
    }
    if (Key.UnicodeChar == kCharEnter && Count != 0 && Selectable(Items[Current])) {
      *Selection = Current;
      return EFI_SUCCESS;
    }
    if ((Key.ScanCode == kScanUp || Key.ScanCode == kScanDown) && Count != 0) {
      // Moves to the next line that can be chosen, wrapping around; stays when there is none.
      UINT16 Next = Current;
      for (UINT16 Step = 0; Step < Count; Step++) {
        Next = static_cast<UINT16>(Key.ScanCode == kScanDown ? (Next + 1) % Count
                                                             : (Next + Count - 1) % Count);
        if (Selectable(Items[Next])) {
          Current = Next;
          break;
        }
      }
    }
  }
}

static EFI_STATUS EFIAPI ConsoleMessageBox(const CHAR16* Title, const CHAR16* Message,
                                           const CHAR16* Legend, UINTN Type, UINT8 Default,
                                           VOID* Context, UINT16 Timeout,
                                           const SETUP_UI_HOT_KEY* HotKeys, UINTN HotKeyCount,
                                           UINT8* Choice, UINT16* KeyPressed) {
  (void)Default;
  (void)Context;
  (void)Timeout;
  if (Title == nullptr || Message == nullptr || (HotKeyCount != 0 && HotKeys == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Out(u"\r\n+-- ");
  Out(Title);
  Out(u" --+\r\n| ");
  Out(Message);
  Out(u"\r\n");
  if (Legend != nullptr) {
    Out(u"| ");
    Out(Legend);
    Out(u"\r\n");
  }
  Out(u"+--\r\n");
  if (Choice != nullptr) {
    *Choice = 0;
  }
  if ((Type & SETUP_UI_BOX_WAIT_KEY) == 0) {
    return EFI_SUCCESS;
  }
  // Up until one of the hot keys (any key when none is given).
  for (;;) {
    const EFI_INPUT_KEY Key = ReadKey();
    BOOLEAN Hot = HotKeyCount == 0;
    for (UINTN I = 0; I < HotKeyCount && !Hot; I++) {
      Hot = HotKeys[I].ScanCode == Key.ScanCode;
    }
    if (Hot) {
      if (KeyPressed != nullptr) {
        *KeyPressed = Key.ScanCode;
      }
      return EFI_SUCCESS;
    }
  }
}

static EFI_STATUS EFIAPI UnsupportedMember() {
  return EFI_UNSUPPORTED;
}

static SETUP_UI_PROTOCOL gSetupUi;

EFI_STATUS InstallConsoleSetupUi() {
  EFI_STATUS Status = BootServices->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr,
                                                   reinterpret_cast<VOID**>(&gHiiString));
  if (EFI_ERROR(Status) || gHiiString == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // Filled here, not by a static initializer (module code has no static constructors).
  for (auto& Member : gSetupUi.BrowserMembers) {
    Member = reinterpret_cast<VOID*>(UnsupportedMember);
  }
  gSetupUi.Menu = ConsoleMenu;
  gSetupUi.MessageBox = ConsoleMessageBox;
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, &gSetupUiProtocolGuid,
                                                EFI_NATIVE_INTERFACE, &gSetupUi);
}
