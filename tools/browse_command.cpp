// vyrsim browse: boots a board with volumes over host folders and opens the file browser in the
// terminal, as the setup page would: arrow keys, Enter and ESC in the menus, ESC closes a message
// box. An application picked from a volume runs (its host build) and its console report shows
// above the box that follows. The boot log goes to OUT/browse.log.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "sim/fs/media.h"
#include "sim/session.h"
#include "sim/setup_ui/setup_ui.h"
#include "sim/setup_ui/terminal_ui.h"
#include "tools/command.h"
#include "uefi/guids.h"

namespace vyrsim {

namespace {

struct BrowseOptions {
  std::string BoardPath = "boards/default.json";
  std::string ModuleDir = VYR_MODULE_DIR;
  std::string OutDir = "out";
  std::vector<std::string> Volumes;
  std::string Language;
  bool Ebc = false;
};

int Browse(const BrowseOptions& O) {
  std::vector<sim::VolumeSpec> Specs;
  for (const auto& V : O.Volumes) {
    Specs.push_back(sim::VolumeSpec::Parse(V));
    if (!std::filesystem::is_directory(Specs.back().Folder)) {
      throw std::runtime_error("--volume " + V + ": not a folder");
    }
  }
  sim::Session S(sim::Board::Load(O.BoardPath), O.ModuleDir);
  if (!O.Language.empty()) {
    std::string Tag = O.Language;
    S.Variables.Set(u"PlatformLang", &gEfiGlobalVariableGuid, 7, Tag.size() + 1, Tag.c_str());
  }
  sim::Media TheMedia(Specs);
  std::optional<sim::SetupUi> Ui;
  std::optional<sim::TerminalUser> Terminal;
  UINT64 Ebc = 0;
  bool Opened = false;
  size_t ConsoleSeen = 0;
  sim::DxeCore* Core = nullptr;
  S.BeforeDispatch = [&](sim::DxeCore& C, sim::Machine&) {
    Core = &C;
    TheMedia.Install(C);
    Terminal.emplace(STDIN_FILENO, STDOUT_FILENO, [&] {
      const std::u16string& All = Core->ConsoleText();
      std::u16string New = All.substr(std::min(ConsoleSeen, All.size()));
      ConsoleSeen = All.size();
      return New;
    });
    Ui.emplace(*S.Hii, *Terminal);
    Ui->Install(C);
    if (O.Ebc) {
      EFI_HANDLE H = nullptr;
      C.InstallProtocol(&H, gEfiEbcProtocolGuid, &Ebc);
    }
  };
  std::vector<std::string> Started, Leaks;
  S.AfterPciEnumeration = [&](sim::DxeCore& C, sim::Machine&) {
    ConsoleSeen = C.ConsoleText().size();
    Opened = sim::OpenFileBrowserFromSetup(C);
    Started = S.Loader->Started;
    for (const auto& Leak : C.LeakReport()) {
      if (Leak.rfind("FileBrowserDxe:", 0) == 0) {
        Leaks.push_back(Leak);
      }
    }
    Ui.reset();
    Terminal.reset(); // the terminal back as it was before the rest of the boot
  };
  S.Run(1);
  Terminal.reset();

  std::filesystem::create_directories(O.OutDir);
  std::ofstream(std::filesystem::path(O.OutDir) / "browse.log") << S.TheLog.Text();
  if (!Opened) {
    std::cerr << "error: no FileBrowserDxe on this board (is it built and in the board's "
                 "modules?)\n";
    return 1;
  }
  std::cout << "File browser closed.\n";
  for (const auto& Line : Started) {
    std::cout << "  application " << Line << "\n";
  }
  for (const auto& Line : Leaks) {
    std::cout << "  pool not freed: " << Line << "\n";
  }
  std::cout << "  file handles left open: " << TheMedia.OpenFiles() << "\n";
  std::cout << "Wrote " << O.OutDir << "/browse.log\n";
  return Leaks.empty() && TheMedia.OpenFiles() == 0 ? 0 : 1;
}

} // namespace

Command AddBrowseCommand(CLI::App& Parent) {
  auto O = std::make_shared<BrowseOptions>();
  CLI::App* Sub = Parent.add_subcommand(
      "browse", "boot a board and run the file browser in this terminal over host folders");
  Sub->add_option("-b,--board", O->BoardPath, "board file (JSON)");
  Sub->add_option("--volume", O->Volumes,
                  "a volume over a host folder: [KIND:]FOLDER, KIND usb (default), usb-device, "
                  "hdd, cdrom or bare")
      ->required();
  Sub->add_option("-m,--modules", O->ModuleDir, "folder with the modules' host builds");
  Sub->add_option("-o,--out", O->OutDir, "folder for browse.log");
  Sub->add_option("--lang", O->Language, "set PlatformLang (for example zh-CN)");
  Sub->add_flag("--ebc", O->Ebc, "install the EFI byte-code interpreter's protocol");
  return Command{Sub, [O] { return Browse(*O); }};
}

} // namespace vyrsim
