// The firmware setup browser's display service, as other drivers use it to show a menu or a
// message box. Its first thirteen members belong to the setup browser's own pages; a driver
// outside the browser calls only Menu and MessageBox.
#pragma once

#include "uefi/hii.h"

// One menu line: the string id at offset 0 and a flag at offset 32, the rest zero.
struct SETUP_UI_MENU_ITEM {
  EFI_STRING_ID StringId;
  UINT8 Reserved1[30];
  UINT8 Flags;
  UINT8 Reserved2[7];
};
static_assert(sizeof(SETUP_UI_MENU_ITEM) == 40, "menu item is 40 bytes");
static_assert(offsetof(SETUP_UI_MENU_ITEM, Flags) == 32, "menu item flag");

#define SETUP_UI_MENU_ITEM_NORMAL 0x00
// A line without text of its own (string id 0): shown, but it cannot be chosen.
#define SETUP_UI_MENU_ITEM_NO_TEXT 0x02

// A key that closes a message box: 16-bit 0, the scan code, then 32 bits of shift state.
struct SETUP_UI_HOT_KEY {
  UINT16 Reserved;
  UINT16 ScanCode;
  UINT32 ShiftState;
};
static_assert(sizeof(SETUP_UI_HOT_KEY) == 8, "hot key is 8 bytes");

#define SCAN_ESC 0x0017

// Message box types: 1 an information box, 5 an error box; ORed with SETUP_UI_BOX_WAIT_KEY the
// box stays up until one of the hot keys is pressed.
#define SETUP_UI_BOX_INFORMATION 1
#define SETUP_UI_BOX_ERROR 5
#define SETUP_UI_BOX_WAIT_KEY 0x1000

struct SETUP_UI_PROTOCOL;

// Shows Count items of the HII package list Handle under the title and help strings, with
// *Selection highlighted first. Success: the user chose *Selection. An error: the user left with
// ESC.
typedef EFI_STATUS(EFIAPI* SETUP_UI_MENU)(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId,
                                          EFI_STRING_ID HelpId, SETUP_UI_MENU_ITEM* Items,
                                          UINT16 Count, UINT16* Selection);
// Shows Title and Message and waits for one of the hot keys.
typedef EFI_STATUS(EFIAPI* SETUP_UI_MESSAGE_BOX)(const CHAR16* Title, const CHAR16* Message,
                                                 const CHAR16* Legend, UINTN Type, UINT8 Default,
                                                 VOID* Context, UINT16 Timeout,
                                                 const SETUP_UI_HOT_KEY* HotKeys, UINTN HotKeyCount,
                                                 UINT8* Choice, UINT16* KeyPressed);

struct SETUP_UI_PROTOCOL {
  VOID* BrowserMembers[13];
  SETUP_UI_MENU Menu;
  SETUP_UI_MESSAGE_BOX MessageBox;
};
#if VYR_X64
static_assert(offsetof(SETUP_UI_PROTOCOL, Menu) == 13 * 8, "Menu is the 14th member");
static_assert(offsetof(SETUP_UI_PROTOCOL, MessageBox) == 14 * 8, "MessageBox is the 15th member");
#endif
