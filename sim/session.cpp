#include "sim/session.h"

#include <algorithm>
#include <filesystem>

#include "common/status_name.h"
#include "sim/core/image_loader.h"
#include "sim/platform/debug_service.h"
#include "sim/platform/ipmi_transport.h"
#include "sim/uncore/board_memory.h"
#include "uefi/guids.h"

namespace sim {

const std::vector<std::string>& BootOrder() {
  static const std::vector<std::string> Order = {
      "BmcPeiStatusDxe",  "BmcInventoryDxe", "SmbiosBmcDxe",  "BiosConfigSyncDxe",
      "ToolDiskGuardDxe", "MemTestSmm",      "FileBrowserDxe"};
  return Order;
}

Session::Session(Board B, std::string Dir) : TheBoard(std::move(B)), ModuleDir(std::move(Dir)) {
  TheBoard.ApplyVariables(Variables);
  TheBoard.ConfigureBmc(TheBmc);
}

static std::string StatusText(EFI_STATUS Status) {
  const CHAR8* Name = StatusName(Status);
  if (Name != nullptr) {
    return Name;
  }
  char T[32];
  std::snprintf(T, sizeof(T), "0x%016llX", static_cast<unsigned long long>(Status));
  return T;
}

BootReport Session::Boot() {
  BootReport Report;
  Report.Number = ++Boots_;
  TheBmc.BootNumber = Report.Number;
  TheClock.Restart();
  TheLog.Line("sim",
              "=== boot " + std::to_string(Report.Number) + " of board " + TheBoard.Name + " ===");
  const auto VariablesBefore = Variables.All();

  Machine TheMachine(TheClock, TheLog);
  TheBoard.BuildMachine(TheMachine);
  // Modules outlive the core: the core's records point into their images.
  std::vector<std::unique_ptr<ModuleImage>> Images;
  {
    DxeCore Core(TheClock, TheLog, Variables);
    auto Current = [&Core] { return Core.CurrentModule(); };
    std::optional<DebugService> Debug;
    if (TheBoard.HasDebugService) {
      Debug.emplace(TheLog, Current);
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gDebugPrintServiceGuid, Debug->Interface());
    }
    SetBoardMemoryMap(TheBoard.Raw, Core);
    IpmiTransport Transport(TheBmc, Current);
    if (TheBoard.HasIpmiTransport) {
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gEfiDxeIpmiTransportProtocolGuid, Transport.Interface());
    }
    if (BeforeDispatch) {
      BeforeDispatch(Core, TheMachine);
    }
    auto ResetPending = [&] { return TheMachine.ResetKind.has_value() || Core.ResetRequest; };

    // Loads an image and runs its entry point; false when it cannot be loaded.
    auto Start = [&](const std::string& Name, const std::string& Path, std::string& Result) {
      std::string Error;
      auto Image = LoadModuleImage(Path, Name, Error);
      if (!Image) {
        TheLog.Line("sim", "cannot load " + Name + ": " + Error);
        Result = "not loaded (" + Error + ")";
        return false;
      }
      Image->SetHwHooks(TheMachine.Hooks());
      EFI_HANDLE ImageHandle = Core.CreateImageHandle(Name);
      TheLog.Line("sim", "start " + Name);
      EFI_STATUS Status;
      {
        DxeCore::ModuleScope Scope(Core, Name);
        Status = Image->Entry(ImageHandle, Core.SystemTable());
      }
      if (Debug) {
        Debug->Flush();
      }
      TheLog.Line("sim", Name + " entry returned " + StatusText(Status));
      Result = StatusText(Status);
      Images.push_back(std::move(Image));
      return true;
    };

    const std::vector<std::string>& Wanted =
        TheBoard.Modules.empty() ? BootOrder() : TheBoard.Modules;
    for (const std::string& Name : Wanted) {
      const std::string Path = ModuleDir + "/" + Name + ".so";
      if (!std::filesystem::exists(Path)) {
        if (!TheBoard.Modules.empty()) {
          Report.Missing.push_back(Name);
          TheLog.Line("sim", "module " + Name + " is not built; skipped");
        }
        continue;
      }
      std::string Result;
      const bool Loaded = Start(Name, Path, Result);
      Report.Started.push_back(Name + ": " + Result);
      if (Loaded && ResetPending()) {
        break;
      }
    }

    if (!ResetPending()) {
      TheLog.Line("sim", "PCI enumeration complete");
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gEfiPciEnumerationCompleteProtocolGuid, nullptr);
    }
    if (!ResetPending()) {
      TheLog.Line("sim", "ReadyToBoot");
      Core.SignalEventGroup(gEfiEventReadyToBootGuid);
    }
    // Applications an operator starts from the shell once the boot manager is done.
    for (const std::string& Name : TheBoard.Applications) {
      if (ResetPending()) {
        break;
      }
      std::string Result;
      Start(Name, ModuleDir + "/" + Name + ".so", Result);
      Report.Applications.push_back(Name + ": " + Result);
    }
    if (Debug) {
      Debug->Flush();
    }
    if (TheMachine.ResetKind) {
      char T[40];
      std::snprintf(T, sizeof(T), "port 0xCF9 write 0x%02X", *TheMachine.ResetKind);
      Report.Reset = T;
    } else if (Core.ResetRequest) {
      Report.Reset = "ResetSystem type " + std::to_string(*Core.ResetRequest);
    }
    Report.Leaks = Core.LeakReport();
    for (const auto& Leak : Report.Leaks) {
      TheLog.Line("sim", "pool not freed: " + Leak);
    }
  }
  Report.SimulatedNs = TheClock.Nanoseconds();
  Report.VariableChanges = DiffVariables(VariablesBefore, Variables.All());
  TheLog.Line("sim",
              Report.Reset ? "boot ends in a reset (" + *Report.Reset + ")" : "boot complete");
  return Report;
}

std::vector<BootReport> Session::Run(int MinBoots) {
  std::vector<BootReport> Reports;
  for (int I = 0; I < std::max(TheBoard.MaxBoots, MinBoots); I++) {
    Reports.push_back(Boot());
    if (!Reports.back().Reset && I + 1 >= MinBoots) {
      return Reports;
    }
    Variables.Reset();
    TheBmc.SystemReset();
  }
  ResetLoop_ = true;
  TheLog.Line("sim",
              "reset loop: still resetting after " + std::to_string(TheBoard.MaxBoots) + " boots");
  return Reports;
}

} // namespace sim
