/*
 * Serves the setup display protocol to firmware modules and routes it to a front end, such as
 * ScriptedUser, that stands in for a person. The protocol's entry points take no instance, so
 * Install records the SetupUi in a file-wide pointer that MenuEntry and MessageBoxEntry use.
 * SetupUi turns HII string IDs and raw strings into screens, hands them to the front end and maps
 * its answer to a status. OpenFileBrowserFromSetup calls the file browser protocol on a fiber,
 * charged to FileBrowserDxe.
 */
#include "sim/setup_ui/setup_ui.h"

#include "sim/core/fiber.h"
#include "sim/core/variable_store.h"
#include "uefi/file_browser.h"
#include "uefi/guids.h"

namespace sim {

namespace {

// One display service is active at a time; its members take no instance pointer.
SetupUi* gActiveUi = nullptr;

// Every browser member except Menu and MessageBox points here, so calling any of them returns
// EFI_UNSUPPORTED.
EFI_STATUS EFIAPI UnsupportedMember() {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI MenuEntry(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId, EFI_STRING_ID HelpId,
                            SETUP_UI_MENU_ITEM* Items, UINT16 Count, UINT16* Selection) {
  DxeCore::Active();
  return gActiveUi->Menu(Handle, TitleId, HelpId, Items, Count, Selection);
}

EFI_STATUS EFIAPI MessageBoxEntry(const CHAR16* Title, const CHAR16* Message, const CHAR16*,
                                  UINTN Type, UINT8, VOID*, UINT16, const SETUP_UI_HOT_KEY* HotKeys,
                                  UINTN HotKeyCount, UINT8* Choice, UINT16* Key) {
  DxeCore::Active();
  // Choice and Key are set before the front end runs, and the front end gets neither, so a module
  // always reads the first choice and Esc.
  if (Choice != nullptr) {
    *Choice = 0;
  }
  if (Key != nullptr) {
    *Key = SCAN_ESC;
  }
  return gActiveUi->MessageBox(Title, Message, Type, HotKeys, HotKeyCount);
}

} // namespace

std::string Utf8(const std::u16string& Text) {
  return Utf16ToUtf8(Text);
}

ScriptedUser::Step ScriptedUser::Choose(const std::string& Text) {
  return Step{Utf8ToUtf16(Text), std::nullopt, nullptr};
}

// The preselected line is ignored; the screen is recorded before the script is read, so Screens
// holds every menu, even one shown after the script ran out.
std::optional<size_t> ScriptedUser::Menu(const MenuScreen& Screen, size_t) {
  Screens.push_back({Screen, std::nullopt});
  if (Script.empty()) {
    return std::nullopt;
  }
  const Step S = Script.front();
  Script.pop_front();
  if (S.Before) {
    // Runs after the step is taken and before the answer goes back to the module.
    S.Before();
  }
  if (S.Line) {
    // An index must be in range and on a selectable line, or a problem is recorded and the menu
    // aborts.
    if (*S.Line < Screen.Lines.size() && Screen.Lines[*S.Line].Selectable) {
      return S.Line;
    }
    Problems.push_back("no line " + std::to_string(*S.Line) + " to choose");
    return std::nullopt;
  }
  if (S.Text) {
    // The first selectable line with exactly this text wins; with two "Exit" lines, the upper one
    // is chosen.
    for (size_t I = 0; I < Screen.Lines.size(); I++) {
      if (Screen.Lines[I].Text == *S.Text && Screen.Lines[I].Selectable) {
        return I;
      }
    }
    Problems.push_back("no line \"" + Utf8(*S.Text) + "\" to choose");
  }
  // A step with neither a line nor a text aborts the menu without recording a problem.
  return std::nullopt;
}

void ScriptedUser::MessageBox(const MessageScreen& Screen) {
  Screens.push_back({std::nullopt, Screen});
}

SetupUi::SetupUi(HiiDatabase& Hii, SetupUiFrontEnd& FrontEnd) : Hii_(Hii), FrontEnd_(FrontEnd) {
  for (auto& Member : Protocol_.BrowserMembers) {
    // Every member is filled first, then Menu and MessageBox are overwritten.
    Member = reinterpret_cast<VOID*>(UnsupportedMember);
  }
  Protocol_.Menu = MenuEntry;
  Protocol_.MessageBox = MessageBoxEntry;
}

SetupUi::~SetupUi() {
  // Cleared only when this object is still active, so destroying an older instance after a newer
  // Install leaves the newer one in place.
  if (gActiveUi == this) {
    gActiveUi = nullptr;
  }
}

void SetupUi::Install(DxeCore& Core) {
  gActiveUi = this;
  EFI_HANDLE Handle = nullptr;
  Core.InstallProtocol(&Handle, gSetupUiProtocolGuid, &Protocol_);
}

EFI_STATUS SetupUi::Menu(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId, EFI_STRING_ID HelpId,
                         const SETUP_UI_MENU_ITEM* Items, UINT16 Count, UINT16* Selection) {
  if (Selection == nullptr || (Items == nullptr && Count != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  MenuScreen Screen;
  Screen.Title = Hii_.Text(Handle, TitleId);
  Screen.Help = Hii_.Text(Handle, HelpId);
  for (UINT16 I = 0; I < Count; I++) {
    // No-text items become empty lines that cannot be chosen; StringId 0 gives an empty line that
    // can still be chosen.
    const bool NoText = (Items[I].Flags & SETUP_UI_MENU_ITEM_NO_TEXT) != 0;
    Screen.Lines.push_back(
        {NoText || Items[I].StringId == 0 ? u"" : Hii_.Text(Handle, Items[I].StringId), !NoText});
  }
  DxeCore::Active().TheLog.Line("setup-ui", "menu \"" + Utf8(Screen.Title) + "\", " +
                                                std::to_string(Count) + " lines");
  // An out-of-range starting selection is passed as 0; a missing or out-of-range answer returns
  // EFI_ABORTED and leaves Selection unchanged.
  auto Chosen = FrontEnd_.Menu(Screen, *Selection < Count ? *Selection : 0);
  if (!Chosen || *Chosen >= Count) {
    return EFI_ABORTED;
  }
  *Selection = static_cast<UINT16>(*Chosen);
  return EFI_SUCCESS;
}

EFI_STATUS SetupUi::MessageBox(const CHAR16* Title, const CHAR16* Message, UINTN Type,
                               const SETUP_UI_HOT_KEY* HotKeys, UINTN HotKeyCount) {
  // Hot keys are required only when a count is given.
  if (Title == nullptr || Message == nullptr || (HotKeyCount != 0 && HotKeys == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  MessageScreen Screen{Title, Message, Type};
  DxeCore::Active().TheLog.Line("setup-ui", "message box \"" + Utf8(Screen.Title) + "\"");
  FrontEnd_.MessageBox(Screen);
  return EFI_SUCCESS;
}

bool OpenFileBrowserFromSetup(DxeCore& Core) {
  VOID* Interface = nullptr;
  // False only when no file browser protocol is found; once it is called, true whatever status it
  // returns.
  if (EFI_ERROR(Core.LocateProtocol(&gFileBrowserProtocolGuid, nullptr, &Interface)) ||
      Interface == nullptr) {
    return false;
  }
  auto* Browser = static_cast<FILE_BROWSER_PROTOCOL*>(Interface);
  Core.TheLog.Line("setup", "OpenFileBrowser");
  // The scope names FileBrowserDxe as the running module for the call, as a module entry's scope
  // does.
  DxeCore::ModuleScope Scope(Core, "FileBrowserDxe");
  EFI_STATUS Status = EFI_SUCCESS;
  RunOnFiber([&] { Status = Browser->OpenFileBrowser(Browser); });
  Core.TheLog.Line("setup", std::string("OpenFileBrowser returned ") +
                                (Status == EFI_SUCCESS ? "EFI_SUCCESS" : "an error"));
  return true;
}

} // namespace sim
