// The setup browser's display service (SetupUiProtocol) as drivers outside the browser call it:
// a menu of HII strings and a message box. What the user sees and presses comes from a front
// end: a script (tests) or the terminal (sim/setup_ui/terminal_ui.h).
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"
#include "sim/hii/hii_database.h"
#include "uefi/setup_ui.h"

namespace sim {

struct MenuLine {
  std::u16string Text;
  bool Selectable = true; // a line without text of its own cannot be chosen
};

struct MenuScreen {
  std::u16string Title;
  std::u16string Help;
  std::vector<MenuLine> Lines;
};

struct MessageScreen {
  std::u16string Title;
  std::u16string Text;
  UINTN Type = 0; // box type with its flags
};

class SetupUiFrontEnd {
public:
  virtual ~SetupUiFrontEnd() = default;
  // The line chosen, or nothing when the user pressed ESC.
  virtual std::optional<size_t> Menu(const MenuScreen& Screen, size_t Start) = 0;
  // Returns when the user pressed one of the box's keys (ESC).
  virtual void MessageBox(const MessageScreen& Screen) = 0;
};

// A scripted user: each menu takes the next step (a line's text, a line's number, or ESC); a
// menu with no step left is left with ESC. Every screen is recorded.
class ScriptedUser : public SetupUiFrontEnd {
public:
  struct Step {
    std::optional<std::u16string> Text; // choose the line that reads so
    std::optional<size_t> Line;         // choose by number
    std::function<void()> Before;       // what happens while the menu is up (a file removed...)
  };
  static Step Choose(const std::string& Text);
  static Step ChooseLine(size_t Line) { return Step{std::nullopt, Line, nullptr}; }
  static Step Escape() { return Step{}; }

  std::deque<Step> Script;
  struct Shown {
    std::optional<MenuScreen> Menu;
    std::optional<MessageScreen> Box;
  };
  std::vector<Shown> Screens;
  // Set when a step named a line that the menu did not have.
  std::vector<std::string> Problems;

  std::optional<size_t> Menu(const MenuScreen& Screen, size_t Start) override;
  void MessageBox(const MessageScreen& Screen) override;
};

class SetupUi {
public:
  SetupUi(HiiDatabase& Hii, SetupUiFrontEnd& FrontEnd);
  SetupUi(const SetupUi&) = delete;
  SetupUi& operator=(const SetupUi&) = delete;
  ~SetupUi();
  void Install(DxeCore& Core);

  EFI_STATUS Menu(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId, EFI_STRING_ID HelpId,
                  const SETUP_UI_MENU_ITEM* Items, UINT16 Count, UINT16* Selection);
  EFI_STATUS MessageBox(const CHAR16* Title, const CHAR16* Message, UINTN Type,
                        const SETUP_UI_HOT_KEY* HotKeys, UINTN HotKeyCount);

private:
  HiiDatabase& Hii_;
  SetupUiFrontEnd& FrontEnd_;
  SETUP_UI_PROTOCOL Protocol_{};
};

// What the setup page or boot-manager entry does: finds FileBrowserProtocol and runs the
// browser, as module code charged to the driver that installed it. False when no browser is
// installed.
bool OpenFileBrowserFromSetup(DxeCore& Core);

std::string Utf8(const std::u16string& Text);

} // namespace sim
