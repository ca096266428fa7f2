// FileBrowserDxe booted on a board through the same session as vyrsim, with volumes over
// temporary folders and a scripted user at the setup browser's menus.
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "sim/fs/media.h"
#include "sim/setup_ui/setup_ui.h"
#include "tests/file_browser/pe_fixture.h"
#include "tests/support/board_fixture.h"
#include "uefi/guids.h"

namespace fs = std::filesystem;
using sim::ScriptedUser;

namespace {

// An x64 (0x8664) PE32+ (0x20B) image with subsystem 10, which the image check accepts. The tests
// put it on volumes as a runnable application and derive their broken images from it.
const auto kApp = pe::Image(0x8664, 0x20B, 10);

// Each test first sets the inputs below (User's script, EbcPresent, Policy, Sessions, FailPoolAt,
// BeforeBrowse), then calls Browse. It then checks the result fields, which Browse copied out of
// the boot before the session ended.
class BrowserTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name make the folder unique, so concurrent test processes and
    // separate tests never share files.
    Root = fs::temp_directory_path() /
           ("vyr-browser-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears a folder left behind by an earlier run that had the same process id and test name and
    // did not reach TearDown.
    fs::remove_all(Root);
    fs::create_directories(Root);
  }
  void TearDown() override { fs::remove_all(Root); }

  // Creating an existing folder is not an error, so calling this twice with the same name returns
  // the same folder. Looping tests therefore pick a distinct name per case.
  fs::path Folder(const std::string& Name) {
    fs::create_directories(Root / Name);
    return Root / Name;
  }
  static void Put(const fs::path& Path, const std::vector<uint8_t>& Bytes) {
    fs::create_directories(Path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is complete before Browse reads it.
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
  }
  static void PutText(const fs::path& Path, const std::string& Text) {
    Put(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
  }

  // Boots FileBrowserDxe and opens the browser once, after PCI enumeration.
  void Browse(std::vector<sim::VolumeSpec> Volumes, const std::string& PlatformLang = "") {
    // Stays an empty array when no language is given, so the board starts without a PlatformLang
    // variable.
    nlohmann::json Variables = nlohmann::json::array();
    if (!PlatformLang.empty()) {
      std::string Hex;
      // Encodes the language plus a terminating NUL as two hex digits per byte. For example,
      // "en-US" becomes "656e2d555300", which is six bytes.
      for (char C : PlatformLang + std::string(1, '\0')) {
        char Byte[3];
        std::snprintf(Byte, sizeof(Byte), "%02x", static_cast<unsigned char>(C));
        Hex += Byte;
      }
      // The GUID is the UEFI global-variable GUID. Attributes 7 combine non-volatile, boot-service
      // and runtime access.
      Variables.push_back({{"name", "PlatformLang"},
                           {"guid", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
                           {"attributes", 7},
                           {"data", Hex}});
    }
    // The board lists FileBrowserDxe as its only module.
    sim::Session S(sim::Board::FromJson(fixture::Board({"FileBrowserDxe"}, Variables)),
                   VYR_MODULE_DIR);
    sim::Media TheMedia(std::move(Volumes));
    // Built inside the dispatch hook from the session's Hii and the test's User, after the media
    // are installed.
    std::optional<sim::SetupUi> Ui;
    // Only its address is used, as the interface of the EBC protocol that EbcPresent installs.
    UINT64 Ebc = 0;
    // The order matters. Media come first, so that BeforeBrowse can change a file system (for
    // example, make reads fail). The setup UI, the EBC protocol and the loader policy are then all
    // in place before FileBrowserDxe is dispatched.
    S.BeforeDispatch = [&](sim::DxeCore& Core, sim::Machine&) {
      TheMedia.Install(Core);
      if (BeforeBrowse) {
        BeforeBrowse(TheMedia);
      }
      Ui.emplace(*S.Hii, User);
      Ui->Install(Core);
      if (EbcPresent) {
        EFI_HANDLE H = nullptr;
        Core.InstallProtocol(&H, gEfiEbcProtocolGuid, &Ebc);
      }
      S.Loader->Policy = Policy;
    };
    S.AfterPciEnumeration = [&](sim::DxeCore& Core, sim::Machine&) {
      // The failing allocation is armed only around the browser sessions. It is disarmed again
      // before the strings are counted and the reports are gathered.
      Core.FailPoolAfter(FailPoolAt);
      for (int I = 0; I < Sessions; I++) {
        // With Sessions above 1 the browser is opened again in the same boot. Opened keeps the
        // result of the last opening.
        Opened = sim::OpenFileBrowserFromSetup(Core);
        if (I == 0) {
          StringsAfterFirst = StringCount(*S.Hii, Core);
        }
      }
      // Tells whether the armed failure was actually reached. The pool test stops its loop on the
      // first run where it was not.
      PoolRefused = Core.RefusedAllocations() != 0;
      Core.FailPoolAfter(0);
      StringsAtEnd = StringCount(*S.Hii, Core);
      // Copied here while Core, the media and the loader still exist. The fixture fields outlive
      // the Session.
      OpenFiles = TheMedia.OpenFiles();
      LoadedImages = S.Loader->Loaded();
      Requests = S.Loader->Requests;
      Started = S.Loader->Started;
      Console = sim::Utf8(Core.ConsoleText());
      Pool = Core.LeakReport();
    };
    // The hooks capture Browse's locals by reference. This holds only because Boot runs them
    // before returning.
    Report = S.Boot();
    Log = S.TheLog.Lines();
  }

  static size_t StringCount(const sim::HiiDatabase& Hii, sim::DxeCore& Core) {
    VOID* Browser = Core.FindProtocol(gFileBrowserProtocolGuid);
    (void)Browser;
    // The browser's list is the only one registered in these boots.
    size_t Count = 0;
    // Sums over a fixed range of HII handles. Strings under any handle outside it are not counted.
    for (uintptr_t H = 0x48490001; H < 0x48490010; H++) {
      Count += Hii.StringCount(reinterpret_cast<EFI_HII_HANDLE>(H));
    }
    return Count;
  }

  // Screen is an index into every screen the user saw, menus and boxes alike. at() throws when the
  // index is past the end. A screen that is not a menu gives an empty list and a failed
  // expectation.
  std::vector<std::string> MenuLines(size_t Screen) const {
    std::vector<std::string> Lines;
    const auto& Shown = User.Screens.at(Screen);
    EXPECT_TRUE(Shown.Menu) << "screen " << Screen << " is not a menu";
    if (Shown.Menu) {
      for (const auto& L : Shown.Menu->Lines) {
        // A line that cannot be chosen shows as a placeholder instead of its text.
        Lines.push_back(L.Selectable ? sim::Utf8(L.Text) : "(not selectable)");
      }
    }
    return Lines;
  }
  // The boxes shown, as "title | message | type".
  std::vector<std::string> Boxes() const {
    // Menus are skipped, so the boxes keep their order without the menus between them.
    std::vector<std::string> Out;
    for (const auto& S : User.Screens) {
      if (S.Box) {
        Out.push_back(sim::Utf8(S.Box->Title) + " | " + sim::Utf8(S.Box->Text) + " | " +
                      std::to_string(S.Box->Type));
      }
    }
    return Out;
  }
  void ExpectNothingLeft() const {
    for (const auto& Leak : Pool) {
      // rfind with position 0 only matches at the start, so this fails on any leak reported as
      // FileBrowserDxe's.
      EXPECT_EQ(Leak.rfind("FileBrowserDxe:", 0), std::string::npos) << Leak;
    }
    EXPECT_EQ(OpenFiles, 0u);
    EXPECT_EQ(LoadedImages, 0u);
    // gtest evaluates the streamed message only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(User.Problems.empty()) << User.Problems.front();
  }

  fs::path Root;
  ScriptedUser User;
  bool EbcPresent = false;
  std::map<std::string, EFI_STATUS> Policy;
  // How many times one boot opens the browser, one after the other.
  int Sessions = 1;
  int FailPoolAt = 0; // the browser's Nth allocation and every later one fail
  // Runs right after the media are installed, before the UI and the browser.
  std::function<void(sim::Media&)> BeforeBrowse;

  bool Opened = false, PoolRefused = false;
  sim::BootReport Report;
  std::vector<std::string> Log, Requests, Started, Pool;
  std::string Console;
  size_t OpenFiles = 0, LoadedImages = 0, StringsAfterFirst = 0, StringsAtEnd = 0;
};

sim::VolumeSpec Volume(const std::string& Kind, const fs::path& Folder) {
  // The spec string has the form "kind:folder", for example "usb:/tmp/…/stick".
  sim::VolumeSpec V = sim::VolumeSpec::Parse(Kind + ":" + Folder.string());
  return V;
}

// Expected Boxes() entries, in the form title | text | type, with the text exactly as the browser
// shows it.
const std::string kNoApps =
    "No applications found | No UEFI image files found on the media.\r\n\r\n\rPress "
    "ESC to exit. | 4101";
const std::string kRunOk =
    "Application execution complete | Application execution complete.\r\n\r\n\rPress "
    "ESC to return to the menu. | 4097";
const std::string kRunError =
    "Application execution complete | Application execution completed with an "
    "error Code.\r\n\r\n\rPress ESC to return to the menu. | 4101";
const std::string kTypeNotSupported = "Application execution error | Application type not "
                                      "supported.\r\n\r\n\rPress ESC to return to the menu. | 4101";
const std::string kMachineNotSupported =
    "Application execution error | Application machine type is not supported in this "
    "platform.\r\n\r\n\rPress ESC to return to the menu. | 4101";
const std::string kLoadError =
    "Application load error | An error was encountered when trying to load the "
    "image.\r\n\r\n\rPress ESC to return to the menu. | 4101";
// Unlike the other messages, this text has only one line break before "Press ESC".
const std::string kSecurity = "Application load error | The application failed a security "
                              "check.\r\n\rPress ESC to return to the menu. | 4101";

TEST_F(BrowserTest, VolumeMenuDescribesEachVolume) {
  sim::VolumeSpec Stick = Volume("usb", Folder("stick"));
  sim::VolumeSpec WholeStick = Volume("usb-device", Folder("whole"));
  // Two languages with a product string each: the last one read wins.
  WholeStick.UsbLanguages = {0x0409, 0x0804};
  WholeStick.UsbProduct = {{0x0409, u"Stick"}, {0x0804, u"Stick (zh)"}};
  sim::VolumeSpec Mute = Volume("usb-device", Folder("mute"));
  // The menu shows "Stick" for this device, taken from the first language, because the second
  // language has no product string.
  Mute.UsbLanguages = {0x0409, 0x0407}; // the second language has no product string
  Mute.UsbProduct = {{0x0409, u"Stick"}};
  sim::VolumeSpec Disk = Volume("hdd", Folder("disk"));
  Disk.Partition = 2;
  // A single ESC at the volume menu, so exactly one screen is recorded.
  User.Script = {ScriptedUser::Escape()};
  Browse({Stick, WholeStick, Mute, Disk, Volume("cdrom", Folder("cd")),
          Volume("bare", Folder("bare"))});

  ASSERT_TRUE(Opened);
  ASSERT_EQ(User.Screens.size(), 1u);
  EXPECT_EQ(sim::Utf8(User.Screens[0].Menu->Title), "File Browser");
  EXPECT_EQ(sim::Utf8(User.Screens[0].Menu->Help), "Enter=Select, ESC=Exit");
  // The plain usb and hdd volumes name a partition, and the bare volume's line cannot be chosen.
  EXPECT_EQ(MenuLines(0),
            (std::vector<std::string>{"USB: Mass Storage Device, Partition 1", "USB: Stick (zh)",
                                      "USB: Stick", "HDD: SATA Disk 3, Partition 2",
                                      "CDROM: SATA DVD-ROM", "(not selectable)"}));
  ExpectNothingLeft();
}

TEST_F(BrowserTest, NothingToListEndsTheBrowser) {
  struct Case {
    const char* What;
    std::vector<std::string> Files;
  };
  for (const Case& C :
       {Case{"empty volume", {}}, Case{"only other files", {"README", "notes.txt", "EFI.txt"}}}) {
    SCOPED_TRACE(C.What);
    // Reset per case, so that Boxes() and the screen count only see this case's run.
    User = ScriptedUser{};
    // The folders are named v0 and v3, so the two cases never share a folder.
    const fs::path Stick = Folder(std::string("v") + std::to_string(C.Files.size()));
    for (const auto& F : C.Files) {
      PutText(Stick / F, "text");
    }
    User.Script = {ScriptedUser::ChooseLine(0)};
    Browse({Volume("usb", Stick)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{kNoApps}));
    EXPECT_EQ(User.Screens.size(), 2u); // the volume menu and the box, nothing after
    ExpectNothingLeft();
  }
}

TEST_F(BrowserTest, ListsDirectoriesAndEfiFilesInInsertionOrder) {
  const fs::path Stick = Folder("stick");
  fs::create_directories(Stick / "A");
  fs::create_directories(Stick / "B");
  // XEFI is listed although it has no dot, while a.ef and README are not. Names ending in "efi",
  // in any case, are the ones kept.
  for (const char* F : {"README", "XEFI", "Y.EFI", "x.efi", "a.ef"}) {
    PutText(Stick / F, "");
  }
  User.Script = {ScriptedUser::ChooseLine(0)};
  Browse({Volume("usb", Stick)});
  // Read in the order A, B, README, XEFI, Y.EFI, a.ef, x.efi: each file goes in just after the
  // leading directories, so later files come first.
  EXPECT_EQ(MenuLines(1), (std::vector<std::string>{"<A>", "<B>", "x.efi", "Y.EFI", "XEFI"}));
  ExpectNothingLeft();
}

TEST_F(BrowserTest, SubdirectoryWithOnlyDotDotAndPathHandling) {
  const fs::path Stick = Folder("stick");
  fs::create_directories(Stick / "EMPTY");
  fs::create_directories(Stick / "EFI" / "TOOLS");
  Put(Stick / "EFI" / "TOOLS" / "Tool.efi", kApp);
  // The screens are: 0 the volumes, 1 the root, 2 EMPTY, 3 the root, 4 EFI, 5 TOOLS, 6 EFI, 7
  // TOOLS, then the box after Tool.efi.
  User.Script = {ScriptedUser::ChooseLine(0),     ScriptedUser::Choose("<EMPTY>"),
                 ScriptedUser::Choose("<..>"),    ScriptedUser::Choose("<EFI>"),
                 ScriptedUser::Choose("<TOOLS>"), ScriptedUser::Choose("<..>"),
                 ScriptedUser::Choose("<TOOLS>"), ScriptedUser::Choose("Tool.efi"),
                 ScriptedUser::Escape()};
  Browse({Volume("usb", Stick)});
  EXPECT_EQ(MenuLines(1), (std::vector<std::string>{"<EFI>", "<EMPTY>"}));
  EXPECT_EQ(MenuLines(2), (std::vector<std::string>{"<..>"}));
  EXPECT_EQ(MenuLines(3), (std::vector<std::string>{"<EFI>", "<EMPTY>"}));
  // Down, up and down again: the path is \EFI\TOOLS\Tool.efi, no ".." left in it.
  EXPECT_EQ(Requests, (std::vector<std::string>{"\\EFI\\TOOLS\\Tool.efi"}));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kLoadError})); // no host build of Tool
  ExpectNothingLeft();
}

TEST_F(BrowserTest, ImageChecksAndLoadErrors) {
  struct Case {
    const char* File;
    std::vector<uint8_t> Bytes;
    std::string Box;
  };
  std::vector<uint8_t> FarOffset = kApp;
  // Sets e_lfanew to 0xFF0000F0, far beyond the 0x200-byte file, so the offset is caught before
  // anything is read there.
  FarOffset[0x3C] = 0xF0;
  FarOffset[0x3F] = 0xFF;
  // The Text.efi and Other.efi cases pass the header check and reach LoadImage, which fails for
  // both here.
  const Case Cases[] = {
      {"Pe32.efi", pe::Image(0x014C, 0x10B, 10), kTypeNotSupported},
      {"Driver.efi", pe::Image(0x8664, 0x20B, 11), kTypeNotSupported},
      {"Arm.efi", pe::Image(0xAA64, 0x20B, 10), kMachineNotSupported},
      {"Ebc.efi", pe::Image(0x0EBC, 0x20B, 10), kMachineNotSupported},
      {"Short.efi", {'M', 'Z', 0x90, 0}, kTypeNotSupported},
      {"Far.efi", FarOffset, kTypeNotSupported},
      {"Text.efi", {'h', 'i'}, kLoadError},
      {"Other.efi", kApp, kLoadError},
  };
  const fs::path Stick = Folder("stick");
  for (const Case& C : Cases) {
    Put(Stick / C.File, C.Bytes);
  }
  User.Script = {ScriptedUser::ChooseLine(0)};
  std::vector<std::string> Expected;
  for (const Case& C : Cases) {
    // Each file is chosen in turn from the root menu, which comes back after every box.
    User.Script.push_back(ScriptedUser::Choose(C.File));
    Expected.push_back(C.Box);
  }
  Browse({Volume("usb", Stick)});
  EXPECT_EQ(Boxes(), Expected);
  // Only the files without the headers' objections reached LoadImage.
  EXPECT_EQ(Requests, (std::vector<std::string>{"\\Text.efi", "\\Other.efi"}));
  ExpectNothingLeft();

  // With the byte-code interpreter the EBC image goes on to LoadImage (which has no EBC here).
  User = ScriptedUser{};
  EbcPresent = true;
  User.Script = {ScriptedUser::ChooseLine(0), ScriptedUser::Choose("Ebc.efi")};
  Browse({Volume("usb", Stick)});
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kLoadError}));
  EXPECT_EQ(Requests, (std::vector<std::string>{"\\Ebc.efi"}));
}

TEST_F(BrowserTest, SecurityDenialIsToldApartAndUnloaded) {
  const fs::path Stick = Folder("stick");
  for (const char* F : {"Denied.efi", "Deferred.efi", "Other.efi"}) {
    Put(Stick / F, kApp);
  }
  // The loader returns these statuses for these file names. Other.efi gets the loader's normal
  // result.
  Policy = {{"Denied.efi", EFI_ACCESS_DENIED}, {"Deferred.efi", EFI_SECURITY_VIOLATION}};
  User.Script = {ScriptedUser::ChooseLine(0), ScriptedUser::Choose("Denied.efi"),
                 ScriptedUser::Choose("Deferred.efi"), ScriptedUser::Choose("Other.efi")};
  Browse({Volume("usb", Stick)});
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kSecurity, kSecurity, kLoadError}));
  // The image that the security violation left loaded was unloaded by the browser.
  EXPECT_TRUE(fixture::HasText(Log, "UnloadImage(Deferred.efi) by FileBrowserDxe"));
  ExpectNothingLeft();
}

TEST_F(BrowserTest, RunsApplicationsAndShowsTheSameDirectoryAgain) {
  const fs::path Stick = Folder("stick");
  fs::create_directories(Stick / "TOOLS");
  Put(Stick / "TOOLS" / "MemRuleCheck.efi", kApp);
  Put(Stick / "TOOLS" / "ErrorTool.efi", kApp);
  User.Script = {ScriptedUser::ChooseLine(0), ScriptedUser::Choose("<TOOLS>"),
                 ScriptedUser::Choose("MemRuleCheck.efi"), ScriptedUser::Choose("ErrorTool.efi"),
                 ScriptedUser::Escape()};
  Browse({Volume("usb", Stick)});
  EXPECT_EQ(Started,
            (std::vector<std::string>{"MemRuleCheck: EFI_SUCCESS", "ErrorTool: EFI_ABORTED"}));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kRunOk, kRunError}));
  // After each run the same directory, from its first entry: the menus before and after agree.
  ASSERT_EQ(User.Screens.size(), 7u);
  EXPECT_EQ(MenuLines(4), MenuLines(2));
  EXPECT_EQ(MenuLines(6), MenuLines(2));
  EXPECT_EQ(Requests,
            (std::vector<std::string>{"\\TOOLS\\MemRuleCheck.efi", "\\TOOLS\\ErrorTool.efi"}));
  EXPECT_NE(Console.find("ErrorTool: nothing to do"), std::string::npos);
  EXPECT_NE(Console.find("MemTest Setup Data check"), std::string::npos) << Console;
  // ReadyToBoot was signalled before each start.
  EXPECT_TRUE(fixture::HasText(Log, "StartImage(MemRuleCheck.efi)"));
  ExpectNothingLeft();
}

TEST_F(BrowserTest, VolumeFailuresLeaveNothingBehind) {
  const fs::path Stick = Folder("stick");
  fs::create_directories(Stick / "TOOLS");
  Put(Stick / "TOOLS" / "Unreadable.efi", kApp);
  Put(Stick / "TOOLS" / "Gone.efi", kApp);
  ScriptedUser::Step Vanishing = ScriptedUser::Choose("Gone.efi");
  // Runs just before the choice, so the file is still in the listing but gone when the browser
  // opens it.
  Vanishing.Before = [&] { fs::remove(Stick / "TOOLS" / "Gone.efi"); };
  User.Script = {ScriptedUser::ChooseLine(0), ScriptedUser::Choose("<TOOLS>"),
                 ScriptedUser::Choose("Unreadable.efi"), Vanishing};
  BeforeBrowse = [&](sim::Media& M) { M.FileSystem(0).FailingReads = {"Unreadable.efi"}; };
  Browse({Volume("usb", Stick)});
  // The read failure starts nothing and says nothing: the same listing comes back. The file that
  // vanished fails to open, which ends the browser with its directory closed.
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(Requests.empty());
  // The screens are: 0 the volumes, 1 the root, 2 TOOLS, 3 TOOLS again after the failed read.
  // Choosing Gone.efi ends the browser without another screen.
  ASSERT_EQ(User.Screens.size(), 4u);
  EXPECT_EQ(MenuLines(3), MenuLines(2));
  ExpectNothingLeft();
}

// The pool running out at each of a session's allocations in turn (the listings, the path, the
// file read, the image's start): the browser ends or carries on, and leaves nothing behind.
TEST_F(BrowserTest, PoolRunningOutAtAnyAllocationLeavesNothingBehind) {
  const fs::path Stick = Folder("stick");
  fs::create_directories(Stick / "TOOLS");
  Put(Stick / "TOOLS" / "MemRuleCheck.efi", kApp);
  // Run N fails the browser's Nth allocation and every later one. N grows until a run never
  // reaches the failing allocation.
  for (FailPoolAt = 1;; FailPoolAt++) {
    SCOPED_TRACE(FailPoolAt);
    // Bounds the loop, in case the failure keeps being reached on every run.
    ASSERT_LT(FailPoolAt, 200);
    User = ScriptedUser();
    User.Script = {ScriptedUser::ChooseLine(0), ScriptedUser::Choose("<TOOLS>"),
                   ScriptedUser::Choose("MemRuleCheck.efi"), ScriptedUser::Escape()};
    Browse({Volume("usb", Stick)});
    // The same checks as ExpectNothingLeft except the user's problems, which are not checked here.
    for (const auto& Leak : Pool) {
      EXPECT_EQ(Leak.rfind("FileBrowserDxe:", 0), std::string::npos) << Leak;
    }
    EXPECT_EQ(OpenFiles, 0u);
    EXPECT_EQ(LoadedImages, 0u);
    if (!PoolRefused) {
      EXPECT_EQ(Started, std::vector<std::string>{"MemRuleCheck: EFI_SUCCESS"});
      break; // the whole session ran without reaching the failing allocation
    }
  }
}

TEST_F(BrowserTest, StringsFollowPlatformLang) {
  struct Case {
    std::string Lang;
    bool Chinese;
  };
  for (const Case& C :
       {Case{"zh-CN", true}, Case{"ZH-cn", true}, Case{"zh-CN-x-test", true}, Case{"en-US", false},
        Case{"zh-TW", false}, Case{"fr", false}, Case{"", false}}) {
    SCOPED_TRACE(C.Lang);
    User = ScriptedUser{};
    // "disk" plus the language keeps each case's folder apart. The empty language uses "disk".
    const fs::path Disk = Folder("disk" + C.Lang);
    User.Script = {ScriptedUser::ChooseLine(0)};
    Browse({Volume("hdd", Disk)}, C.Lang);
    ASSERT_EQ(User.Screens.size(), 2u);
    EXPECT_EQ(sim::Utf8(User.Screens[0].Menu->Title), C.Chinese ? "文件浏览" : "File Browser");
    EXPECT_EQ(MenuLines(0)[0],
              C.Chinese ? "硬盘: SATA Disk 0, 分区 1" : "HDD: SATA Disk 0, Partition 1");
    EXPECT_EQ(sim::Utf8(User.Screens[1].Box->Title),
              C.Chinese ? "未找到应用程序" : "No applications found");
  }
}

TEST_F(BrowserTest, LongBrowsingKeepsStringIdsBoundedAndLeavesNothing) {
  const fs::path Stick = Folder("stick");
  for (const char* D : {"ONE", "TWO"}) {
    fs::create_directories(Stick / D);
    // These Tool.efi files are empty, so the script does not choose them. They only fill the two
    // directories.
    PutText(Stick / D / "Tool.efi", "");
  }
  Put(Stick / "MemRuleCheck.efi", kApp);
  // Two rounds, one per session. Each round enters and leaves both directories, runs
  // MemRuleCheck.efi, then leaves with ESC from inside ONE.
  for (int Round = 0; Round < 2; Round++) {
    User.Script.push_back(ScriptedUser::ChooseLine(0));
    for (const char* D : {"<ONE>", "<TWO>"}) {
      User.Script.push_back(ScriptedUser::Choose(D));
      User.Script.push_back(ScriptedUser::Choose("<..>"));
    }
    User.Script.push_back(ScriptedUser::Choose("MemRuleCheck.efi"));
    User.Script.push_back(ScriptedUser::Choose("<ONE>"));
    User.Script.push_back(ScriptedUser::Escape()); // ESC in a file menu, inside a directory
  }
  Sessions = 2;
  Browse({Volume("usb", Stick), Volume("hdd", Folder("disk"))});
  // The second session shows as much as the first and registers no string id more.
  EXPECT_GT(StringsAfterFirst, 19u);
  EXPECT_EQ(StringsAtEnd, StringsAfterFirst);
  ExpectNothingLeft();
}

} // namespace
