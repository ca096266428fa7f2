#include "sim/session.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/status_name.h"
#include "sim/core/fiber.h"
#include "sim/core/hob_list.h"
#include "sim/core/image_loader.h"
#include "sim/core/pei_core.h"
#include "sim/platform/debug_service.h"
#include "sim/platform/iio_data.h"
#include "sim/platform/ipmi_transport.h"
#include "sim/platform/pcd_service.h"
#include "sim/platform/usb_tool_disk.h"
#include "sim/smbios/board_inventory.h"
#include "sim/smbios/smbios_service.h"
#include "sim/uncore/board_memory.h"
#include "uefi/guids.h"

namespace sim {

const std::vector<std::string>& BootOrder() {
  // The PEI modules first, in the order the PEI dispatcher runs them, then the DXE drivers.
  static const std::vector<std::string> Order = {
      "IpmiPpiProbePei",   "EarlyVideoPei",    "BmcPeiStatusDxe", "BmcInventoryDxe", "SmbiosBmcDxe",
      "BiosConfigSyncDxe", "ToolDiskGuardDxe", "MemTestSmm",      "FileBrowserDxe"};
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
  Display.reset(); // the last boot's screen goes with the power

  Machine TheMachine(TheClock, TheLog);
  TheBoard.BuildMachine(TheMachine);
  // Modules outlive the cores: the cores' records point into their images.
  std::vector<std::unique_ptr<ModuleImage>> Images;
  // Built in PEI and read in DXE through the configuration table, so it lives for the boot.
  HobList Hobs;
  // The platform services serve both phases and charge what they do to the running module.
  PeiCore* Pei = nullptr;
  DxeCore* Dxe = nullptr;
  auto Current = [&]() -> std::string {
    return Dxe != nullptr ? Dxe->CurrentModule() : Pei != nullptr ? Pei->CurrentModule() : "core";
  };
  std::optional<DebugService> Debug;
  if (TheBoard.HasDebugService) {
    Debug.emplace(TheLog, Current);
  }
  IpmiTransport Transport(TheBmc, Current);
  // Processors, caches and DIMMs: the SMBIOS records, the memory-map HOB and the memory topology
  // that memory reference code and the platform's SMBIOS producers leave.
  const BoardInventory Inventory = ReadBoardInventory(TheBoard.Raw);
  Report.Smbios = BuildSmbiosTable(Inventory);

  // PEI modules start in PEI and the others in DXE, each in the order listed.
  std::vector<ModuleImage*> PeiModules, DxeModules;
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
    std::string Error;
    auto Image = LoadModuleImage(Path, Name, Error);
    if (!Image) {
      TheLog.Line("sim", "cannot load " + Name + ": " + Error);
      Report.Started.push_back(Name + ": not loaded (" + Error + ")");
      continue;
    }
    Image->SetHwHooks(TheMachine.Hooks());
    (Image->IsPeim() ? PeiModules : DxeModules).push_back(Image.get());
    Images.push_back(std::move(Image));
  }
  auto Returned = [&](const std::string& Name, EFI_STATUS Status) {
    if (Debug) {
      Debug->Flush();
    }
    TheLog.Line("sim", Name + " entry returned " + StatusText(Status));
    Report.Started.push_back(Name + ": " + StatusText(Status));
  };

  bool PeiReset = false;
  {
    PeiCore Core(TheLog, Hobs);
    Pei = &Core;
    if (Debug) {
      Core.InstallPlatformPpi(gDebugPrintServiceGuid, Debug->Interface());
    }
    // The PEI transport shares the DXE transport's interface; the modules only locate it.
    if (TheBoard.HasPeiIpmiTransport) {
      Core.InstallPlatformPpi(gEfiPeiIpmiTransportPpiGuid, Transport.Interface());
    }
    if (Inventory.Present && Inventory.MemoryMapHob) {
      const auto Data = MemoryMapHobData(Inventory);
      Hobs.CreateGuidHob(gMemoryMapHobGuid, Data.data(), Data.size());
    }
    if (BeforePei) {
      BeforePei(Core, TheMachine);
    }
    for (ModuleImage* Image : PeiModules) {
      TheLog.Line("sim", "start " + Image->Name + " (PEI)");
      Returned(Image->Name, Core.StartPeim(*Image));
      if (TheMachine.ResetKind || Core.ResetRequested) {
        break;
      }
    }
    PeiReset = Core.ResetRequested;
    Pei = nullptr;
  }

  std::optional<EFI_RESET_TYPE> DxeReset;
  if (!TheMachine.ResetKind && !PeiReset) {
    std::string Handed;
    for (const auto& Hob : Hobs.Describe()) {
      Handed += (Handed.empty() ? "" : "; ") + Hob;
    }
    TheLog.Line("sim", "end of PEI; HOB list handed to DXE: " + Handed);

    // The tool disk's handles point into it, so it outlives the core.
    UsbToolDisk ToolDisk(TheBoard.Raw.value("tool_disk", nlohmann::json()));
    HiiDatabase TheHii(Variables);
    DxeCore Core(TheClock, TheLog, Variables);
    Dxe = &Core;
    TheHii.Install(Core);
    ImageServices TheImages(Core, ModuleDir, TheMachine.Hooks());
    TheImages.Install();
    Hii = &TheHii;
    Loader = &TheImages;
    std::optional<PcdService> Pcd;
    if (TheBoard.HasPcdService) {
      Pcd.emplace(TheLog, Current, TheBoard.Raw.value("pcd", nlohmann::json()));
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gPcdProtocolGuid, Pcd->Interface());
    }
    ToolDisk.Install(Core);
    SetBoardMemoryMap(TheBoard.Raw, Core);
    SmbiosService Smbios(Core, Report.Smbios);
    {
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gEfiSmbiosProtocolGuid, Smbios.Interface());
    }
    std::vector<uint8_t> Topology = MemoryTopologyBytes(Inventory);
    if (Inventory.Present && Inventory.Topology) {
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gMemoryTopologyProtocolGuid, Topology.data());
    }
    std::optional<IioData> Iio = ReadIioData(TheBoard.Raw);
    EFI_IIO_SYSTEM_PROTOCOL IioProtocol{};
    if (Iio) {
      IioProtocol.IioGlobalData = Iio->Bytes.data();
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gEfiIioSystemProtocolGuid, &IioProtocol);
    }
    // The SMM phase exists when an SMM driver is to start: SMRAM, the SMM services and the
    // software-SMI dispatcher, for the rest of the boot.
    std::optional<SmmCore> Smm;
    std::set<std::string> Resident; // SMM drivers whose entry succeeded
    const bool AnySmmDriver = std::any_of(DxeModules.begin(), DxeModules.end(),
                                          [](const ModuleImage* I) { return I->IsSmmDriver; });
    const std::vector<SmramRange> SmramRanges = BoardSmramRanges(TheBoard.Raw);
    if (AnySmmDriver && !SmramRanges.empty()) {
      Smm.emplace(TheMachine, TheLog, SmramRanges);
      Smm->InstallProtocols(Core);
    }
    if (Debug) {
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gDebugPrintServiceGuid, Debug->Interface());
    }
    if (TheBoard.HasIpmiTransport) {
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gEfiDxeIpmiTransportProtocolGuid, Transport.Interface());
    }
    Core.InstallConfigurationTable(&gEfiHobListGuid, Hobs.Start());
    if (TheBoard.PoolFailsAfter > 0) {
      Core.FailPoolAfter(TheBoard.PoolFailsAfter);
    }
    if (BeforeDispatch) {
      BeforeDispatch(Core, TheMachine);
    }
    auto ResetPending = [&] { return TheMachine.ResetKind.has_value() || Core.ResetRequest; };
    // A reset ends module code at the write itself (sim/core/fiber.h).
    TheMachine.OnReset = AbandonFiber;

    for (ModuleImage* Image : DxeModules) {
      const std::string& Name = Image->Name;
      EFI_HANDLE ImageHandle = Core.CreateImageHandle(Name);
      // What a loader publishes from the image's resource section.
      if (!Image->HiiPackageList.empty()) {
        Core.InstallProtocol(&ImageHandle, gEfiHiiPackageListProtocolGuid,
                             Image->HiiPackageList.data());
      }
      const bool InSmm = Image->IsSmmDriver && Smm;
      TheLog.Line("sim", "start " + Name + (InSmm ? " (SMM)" : ""));
      EFI_STATUS Status = EFI_SUCCESS;
      bool Came;
      const auto Before = Variables.All();
      {
        DxeCore::ModuleScope Scope(Core, Name);
        auto Start = [&] { Status = Image->Entry(ImageHandle, Core.SystemTable()); };
        Came = RunOnFiber([&] {
          if (InSmm) {
            Smm->RunInSmm(Name, Start);
          } else {
            Start();
          }
        });
      }
      if (Came) {
        if (InSmm && !EFI_ERROR(Status)) {
          Resident.insert(Name);
        }
        Returned(Name, Status);
        if (EFI_ERROR(Status)) {
          Core.UnloadImage(Name);
        }
      } else {
        if (Debug) {
          Debug->Flush();
        }
        TheLog.Line("sim", Name + " entry stopped by the reset");
        Report.Started.push_back(Name + ": stopped by the reset");
      }
      for (auto& C : ChangedBytes(Name, Before, Variables.All())) {
        Report.Changes.push_back(std::move(C));
      }
      if (ResetPending()) {
        Report.ResetBy = Name;
        break;
      }
    }

    const auto BeforeNotifications = Variables.All();
    if (!ResetPending()) {
      TheLog.Line("sim", "PCI enumeration complete");
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gEfiPciEnumerationCompleteProtocolGuid, nullptr);
      if (AfterPciEnumeration) {
        AfterPciEnumeration(Core, TheMachine);
      }
    }
    // The boot manager signals ReadyToBoot before each boot option it tries.
    for (int Attempt = 1; Attempt <= TheBoard.BootAttempts && !ResetPending(); Attempt++) {
      TheLog.Line("sim", TheBoard.BootAttempts == 1
                             ? "ReadyToBoot"
                             : "ReadyToBoot (boot option " + std::to_string(Attempt) + ")");
      Core.SignalEventGroup(gEfiEventReadyToBootGuid);
    }
    // Applications an operator starts from the shell once the boot manager is done.
    for (const std::string& Name : TheBoard.Applications) {
      if (ResetPending()) {
        break;
      }
      std::string Error;
      auto Image = LoadModuleImage(ModuleDir + "/" + Name + ".so", Name, Error);
      if (!Image) {
        TheLog.Line("sim", "cannot load " + Name + ": " + Error);
        Report.Applications.push_back(Name + ": not loaded (" + Error + ")");
        continue;
      }
      Image->SetHwHooks(TheMachine.Hooks());
      TheLog.Line("sim", "start " + Name + " (application)");
      EFI_STATUS Status = EFI_SUCCESS;
      bool Came;
      {
        DxeCore::ModuleScope Scope(Core, Name);
        EFI_HANDLE ImageHandle = Core.CreateImageHandle(Name);
        Came = RunOnFiber([&] { Status = Image->Entry(ImageHandle, Core.SystemTable()); });
      }
      const std::string Outcome = Came ? StatusText(Status) : "stopped by the reset";
      TheLog.Line("sim", Name + (Came ? " returned " : " ") + Outcome);
      Report.Applications.push_back(Name + ": " + Outcome);
      Images.push_back(std::move(Image));
    }
    if (AfterBoot && !ResetPending()) {
      AfterBoot(Core, TheMachine, Smm ? &*Smm : nullptr);
    }
    if (Debug) {
      Debug->Flush();
    }
    if (Report.ResetBy.empty()) {
      for (auto& C : ChangedBytes("notifications", BeforeNotifications, Variables.All())) {
        Report.Changes.push_back(std::move(C));
      }
      if (ResetPending()) {
        Report.ResetBy = "notifications";
      }
    }
    DxeReset = Core.ResetRequest;
    // Memory of module code that a reset stopped is gone with the reset, not leaked.
    for (auto& Leak : Core.LeakReport(Resident)) {
      if (Report.ResetBy.empty() || Leak.rfind(Report.ResetBy + ":", 0) != 0) {
        Report.Leaks.push_back(std::move(Leak));
      }
    }
    for (const auto& Leak : Report.Leaks) {
      TheLog.Line("sim", "pool not freed: " + Leak);
    }
    Dxe = nullptr;
    Hii = nullptr;
    Loader = nullptr;
  }
  if (TheMachine.ResetKind) {
    char T[40];
    std::snprintf(T, sizeof(T), "port 0xCF9 write 0x%02X", *TheMachine.ResetKind);
    Report.Reset = T;
  } else if (PeiReset) {
    Report.Reset = "PEI ResetSystem";
  } else if (DxeReset) {
    Report.Reset = "ResetSystem type " + std::to_string(*DxeReset);
  }
  Report.SimulatedNs = TheClock.Nanoseconds();
  Display = TheMachine.Display;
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
  // One boot that ends in a reset is not a loop: the bound stopped the run before a second
  // boot could show whether the reset settles anything.
  if (Reports.size() < 2) {
    TheLog.Line("sim", "stopped at max_boots (" + std::to_string(Reports.size()) +
                           "): the boot ended in a reset");
    return Reports;
  }
  ResetLoop_ = true;
  ResetLoopText_ = ExplainResetLoop(Reports);
  TheLog.Line("sim", "reset loop: still resetting after " + std::to_string(Reports.size()) +
                         " boots: " + ResetLoopText_);
  return Reports;
}

} // namespace sim
