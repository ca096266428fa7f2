// A simulated server from power-on: boots the modules on a board, boot after boot, keeping the
// variable store and the BMC across resets, until a boot ends without a reset.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bmc/bmc.h"
#include "sim/board/board.h"
#include "sim/core/dxe_core.h"
#include "sim/core/log.h"
#include "sim/core/pei_core.h"
#include "sim/core/variable_store.h"
#include "sim/hii/hii_database.h"
#include "sim/image/image_services.h"
#include "sim/machine/machine.h"
#include "sim/reset_loop.h"
#include "sim/smbios/smbios_table.h"
#include "sim/smm/smm_core.h"

namespace sim {

// The modules in the order a boot dispatches them.
const std::vector<std::string>& BootOrder();

struct BootReport {
  int Number = 0;
  std::vector<std::string> Started; // "BmcInventoryDxe: Success"
  std::vector<std::string> Missing; // listed by the board but not built
  std::optional<std::string> Reset; // how the boot ended, when it reset
  std::string ResetBy;              // the module that reset, empty outside module code
  std::vector<ByteChange> Changes;  // variable bytes, charged to the module that changed them
  std::vector<std::string> VariableChanges;
  std::vector<std::string> Leaks;
  uint64_t SimulatedNs = 0;
  // "MemRuleCheck: EFI_SUCCESS", for each application started after ReadyToBoot.
  std::vector<std::string> Applications;
  // The SMBIOS table as the boot left it: the board's records and those the modules added.
  std::shared_ptr<SmbiosTable> Smbios;
};

class Session {
public:
  Session(Board TheBoard, std::string ModuleDir);

  // One boot from reset to the end of the ReadyToBoot moment.
  BootReport Boot();
  // Boots until one ends without a reset and at least MinBoots have run (the later ones as an
  // operator's power cycle), or until the board's bound on boots is reached.
  std::vector<BootReport> Run(int MinBoots = 1);
  bool ResetLoop() const { return ResetLoop_; }
  // Which module kept resetting and which bytes modules set back and forth (ExplainResetLoop).
  const std::string& ResetLoopText() const { return ResetLoopText_; }

  // Let a test or a tool adjust the boot just before the PEI modules start (the platform's PPIs
  // are installed) and just before the DXE drivers start (the HOB list is in the configuration
  // table).
  std::function<void(PeiCore&, Machine&)> BeforePei;
  std::function<void(DxeCore&, Machine&)> BeforeDispatch;
  // Runs right after PCI enumeration completes, once its notifications have run.
  std::function<void(DxeCore&, Machine&)> AfterPciEnumeration;
  // Runs at the end of a boot that did not reset, after the applications, while the DXE core,
  // the machine and the SMM phase (null when no SMM driver started) are still up: the time of a
  // running operating system, when a client raises software SMIs.
  std::function<void(DxeCore&, Machine&, SmmCore*)> AfterBoot;

  // The platform's HII database and image services of the boot in progress (null outside DXE),
  // for hooks that show strings or set the security policy.
  HiiDatabase* Hii = nullptr;
  ImageServices* Loader = nullptr;

  Board TheBoard;
  std::string ModuleDir;
  Clock TheClock;
  Log TheLog{TheClock};
  VariableStore Variables;
  Bmc TheBmc{TheClock, TheLog};
  // The board's display controller as the last boot left it (null without one); RenderScreen
  // shows it. Only the last boot's is kept: a controller holds all of video memory.
  std::shared_ptr<DisplayController> Display;

private:
  int Boots_ = 0;
  bool ResetLoop_ = false;
  std::string ResetLoopText_;
};

} // namespace sim
