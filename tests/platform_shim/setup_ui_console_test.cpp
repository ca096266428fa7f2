// The shim's console setup UI: the menu's highlight over lines that can and cannot be chosen,
// Enter and ESC, and the message box that waits for its hot key. Keys come from a queue behind
// a fake ConIn, strings from a fake HII string protocol; the screen is the simulator's ConOut.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/module_globals.h"
#include "platform_shim/setup_ui_console.h"
#include "tests/support/dxe_fixture.h"
#include "uefi/guids.h"
#include "uefi/system_table.h"

namespace {

std::deque<EFI_INPUT_KEY> gKeys;
std::vector<std::u16string> gStrings; // id N is gStrings[N - 1]

EFI_STATUS EFIAPI ReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
  // No key left: ESC, so a wrong step ends the menu instead of waiting for ever.
  *Key = gKeys.empty() ? EFI_INPUT_KEY{SCAN_ESC, 0} : gKeys.front();
  if (!gKeys.empty()) {
    gKeys.pop_front();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL*, const CHAR8*, EFI_HII_HANDLE,
                            EFI_STRING_ID Id, CHAR16* String, UINTN* Size, EFI_FONT_INFO**) {
  if (Id == 0 || Id > gStrings.size()) {
    return EFI_NOT_FOUND;
  }
  const std::u16string& Text = gStrings[Id - 1];
  const UINTN Need = (Text.size() + 1) * sizeof(CHAR16);
  if (*Size < Need) {
    *Size = Need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(Text.begin(), Text.end(), String);
  String[Text.size()] = 0;
  *Size = Need;
  return EFI_SUCCESS;
}

constexpr EFI_INPUT_KEY kUp{0x01, 0}, kDown{0x02, 0}, kEnter{0, 0x0D}, kEsc{SCAN_ESC, 0},
    kA{0, u'a'};

class ConsoleSetupUi : public ::testing::Test {
protected:
  void SetUp() override {
    SystemTable = Dxe.Core.SystemTable();
    BootServices = SystemTable->BootServices;
    In.ReadKeyStroke = ReadKey;
    SystemTable->ConIn = &In;
    Hii.GetString = GetString;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(BootServices->InstallProtocolInterface(&Handle, &gEfiHiiStringProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &Hii),
              EFI_SUCCESS);
    ASSERT_EQ(InstallConsoleSetupUi(), EFI_SUCCESS);
    VOID* Interface = nullptr;
    ASSERT_EQ(BootServices->LocateProtocol(&gSetupUiProtocolGuid, nullptr, &Interface),
              EFI_SUCCESS);
    Ui = static_cast<SETUP_UI_PROTOCOL*>(Interface);
    gStrings = {u"Title", u"Help", u"One", u"Two", u"Three"};
    gKeys.clear();
  }
  // Items: One, a line without text, Two, Three.
  EFI_STATUS Menu(std::vector<EFI_INPUT_KEY> Keys, UINT16* Selection) {
    gKeys.assign(Keys.begin(), Keys.end());
    SETUP_UI_MENU_ITEM Items[4] = {};
    Items[0].StringId = 3;
    Items[1].Flags = SETUP_UI_MENU_ITEM_NO_TEXT;
    Items[2].StringId = 4;
    Items[3].StringId = 5;
    return Ui->Menu(nullptr, 1, 2, Items, 4, Selection);
  }

  fixture::SimulatedDxe Dxe;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
  EFI_HII_STRING_PROTOCOL Hii{};
  SETUP_UI_PROTOCOL* Ui = nullptr;
};

TEST_F(ConsoleSetupUi, TheHighlightSkipsLinesWithoutTextWrapsAndEnterChoosesIt) {
  struct Case {
    std::vector<EFI_INPUT_KEY> Keys;
    UINT16 Start;
    UINT16 Chosen;
  };
  const Case Cases[] = {
      {{kEnter}, 0, 0},
      {{kDown, kEnter}, 0, 2},               // over the line without text
      {{kUp, kEnter}, 0, 3},                 // wraps to the last line
      {{kDown, kDown, kDown, kEnter}, 0, 0}, // and back to the first
      {{kUp, kEnter}, 2, 0},
      {{kA, kEnter}, 1, 2}, // starts on the next line that can be chosen; other keys do nothing
  };
  for (const Case& C : Cases) {
    UINT16 Selection = C.Start;
    ASSERT_EQ(Menu(C.Keys, &Selection), EFI_SUCCESS) << C.Start;
    EXPECT_EQ(Selection, C.Chosen) << C.Start;
    EXPECT_TRUE(gKeys.empty());
  }
  // The last screen drawn: the title, the lines with the highlight, the help, the keys.
  const std::u16string& Screen = Dxe.Core.ConsoleText();
  const std::u16string Last = Screen.substr(Screen.rfind(u"Title"));
  EXPECT_EQ(Last, u"Title\r\n\r\n  One\r\n  \r\n> Two\r\n  Three\r\n\r\nHelp\r\n"
                  u"[Up/Down] move  [Enter] choose  [Esc] back\r\n");
}

TEST_F(ConsoleSetupUi, EscLeavesTheMenuAndTheSelectionStays) {
  UINT16 Selection = 3;
  EXPECT_EQ(Menu({kUp, kEsc, kEnter}, &Selection), EFI_ABORTED);
  EXPECT_EQ(Selection, 3);
  EXPECT_EQ(gKeys.size(), 1u);
}

TEST_F(ConsoleSetupUi, AWaitingMessageBoxReturnsAtItsHotKeyOnly) {
  const SETUP_UI_HOT_KEY Esc = {0, SCAN_ESC, 0};
  gKeys = {kEnter, kA, kEsc, kEnter};
  UINT8 Choice = 9;
  UINT16 Key = 0;
  EXPECT_EQ(Ui->MessageBox(u"Done", u"It ran.", u"Press ESC",
                           SETUP_UI_BOX_INFORMATION | SETUP_UI_BOX_WAIT_KEY, 0, nullptr, 0, &Esc, 1,
                           &Choice, &Key),
            EFI_SUCCESS);
  EXPECT_EQ(Key, SCAN_ESC);
  EXPECT_EQ(Choice, 0);
  EXPECT_EQ(gKeys.size(), 1u); // the Enter after ESC is left for the next screen
  EXPECT_NE(Dxe.Core.ConsoleText().find(u"+-- Done --+\r\n| It ran.\r\n| Press ESC\r\n+--"),
            std::u16string::npos);
  // Without the wait flag the box is only shown.
  gKeys = {kEsc};
  EXPECT_EQ(Ui->MessageBox(u"Note", u"Shown.", nullptr, SETUP_UI_BOX_INFORMATION, 0, nullptr, 0,
                           &Esc, 1, &Choice, &Key),
            EFI_SUCCESS);
  EXPECT_EQ(gKeys.size(), 1u);
}

} // namespace
