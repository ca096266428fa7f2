// The BMC status bridge from PEI to DXE: IpmiPpiProbePei leaves its HOB only when the PEI IPMI
// transport is there, and BmcPeiStatusDxe turns the first such HOB into a protocol, whatever the
// rest of the HOB list holds. Both modules boot as images through the session, as in `vyrsim`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "bmc_status_bridge/bmc_status_hob.h"
#include "tests/support/board_fixture.h"
#include "uefi/guids.h"

using fixture::Printed;
using nlohmann::json;

namespace {

const std::string kProbe = "IpmiPpiProbePei";
const std::string kBridge = "BmcPeiStatusDxe";
const std::string kFound = "[VYR]: Get gVyrBmcPeiTestStatusHobGuid success";
const std::string kMissing = "[VYR]: Get gVyrBmcPeiTestStatusHobGuid failure";

json Board(std::vector<std::string> Modules, json Extra = json::object()) {
  json B = fixture::Board(std::move(Modules), json::array());
  B.update(Extra);
  return B;
}

// What DXE saw: the GUID HOBs of the list handed over, and the protocol as code running at
// ReadyToBoot finds it.
struct Seen {
  std::vector<std::vector<UINT8>> GuidHobs; // each whole HOB, as long as its HobLength says
  std::optional<UINT8> Protocol;
  std::vector<std::string> Lines; // what either module printed, in order
  std::vector<std::string> Started;
  std::vector<std::string> Log;
};

VOID EFIAPI AtReadyToBoot(EFI_EVENT, VOID* Context) {
  VOID* Interface = nullptr;
  if (sim::DxeCore::Active().LocateProtocol(&gEfiVyrBmcPeiTestPassProtocolGuid, nullptr,
                                            &Interface) == EFI_SUCCESS) {
    static_cast<Seen*>(Context)->Protocol = *static_cast<UINT8*>(Interface);
  }
}

// Boots the board; AdjustPei and AdjustDxe may change the cores before their modules start.
Seen Boot(const json& BoardJson, std::function<void(sim::PeiCore&)> AdjustPei = nullptr,
          std::function<void(sim::DxeCore&)> AdjustDxe = nullptr) {
  Seen S;
  sim::Session Session(sim::Board::FromJson(BoardJson), VYR_MODULE_DIR);
  if (AdjustPei) {
    Session.BeforePei = [&](sim::PeiCore& Core, sim::Machine&) { AdjustPei(Core); };
  }
  Session.BeforeDispatch = [&](sim::DxeCore& Core, sim::Machine&) {
    const EFI_SYSTEM_TABLE* St = Core.SystemTable();
    for (UINTN I = 0; I < St->NumberOfTableEntries; I++) {
      if (!CompareGuid(&St->ConfigurationTable[I].VendorGuid, &gEfiHobListGuid)) {
        continue;
      }
      for (auto* Hob =
               static_cast<const EFI_HOB_GENERIC_HEADER*>(St->ConfigurationTable[I].VendorTable);
           Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Hob = NextHob(Hob)) {
        if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
          auto* Bytes = reinterpret_cast<const UINT8*>(Hob);
          S.GuidHobs.emplace_back(Bytes, Bytes + Hob->HobLength);
        }
      }
    }
    EFI_EVENT Event = nullptr;
    Core.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AtReadyToBoot, &S, &gEfiEventReadyToBootGuid,
                     &Event);
    if (AdjustDxe) {
      AdjustDxe(Core);
    }
  };
  const auto Reports = Session.Run();
  S.Started = Reports.back().Started;
  for (const auto& L : Session.TheLog.Lines()) {
    for (const std::string& Module : {kProbe, kBridge}) {
      const std::string Tag = "] " + Module + ": ";
      if (L.find(Tag) != std::string::npos) {
        S.Lines.push_back(Module + ": " + L.substr(L.find(Tag) + Tag.size()));
      }
    }
  }
  S.Log = Session.TheLog.Lines();
  return S;
}

TEST(StatusBridge, FromPeiToDxe) {
  const std::vector<std::string> Both = {kProbe, kBridge};
  const json None = json::object();
  struct Case {
    const char* What;
    std::vector<std::string> Modules;
    json Extra;
    bool Ppi; // the probe finds the PPI
    bool Hob; // and the PEI core gives it its HOB
  } Cases[] = {
      {"PPI present", Both, None, true, true},
      // PEI modules start in PEI whatever their place in the board's list.
      {"PPI present, listed last", {kBridge, kProbe}, None, true, true},
      // Only PEI lacks the transport; DXE still has it, and the probe does not look there.
      {"PPI absent", Both, {{"pei_ipmi_transport", false}}, false, false},
      {"no transport in PEI or DXE", Both, {{"ipmi_transport", false}}, false, false},
      {"HOB creation fails", Both, None, true, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const Seen S = Boot(Board(C.Modules, C.Extra),
                        [&](sim::PeiCore& Core) { Core.FailHobCreation(C.Ppi && !C.Hob); });
    // Exactly one message from each module.
    EXPECT_EQ(S.Lines,
              (std::vector<std::string>{kProbe + ": [VYR] gEfiPeiIpmiTransportPpiGuid Status: " +
                                            (C.Ppi ? "Success " : "Not Found "),
                                        kBridge + ": " + (C.Hob ? kFound : kMissing)}));
    EXPECT_EQ(S.Started,
              (std::vector<std::string>{kProbe + ": EFI_SUCCESS", kBridge + ": EFI_SUCCESS"}));
    if (!C.Hob) {
      EXPECT_TRUE(S.GuidHobs.empty());
      EXPECT_FALSE(S.Protocol.has_value());
      continue;
    }
    // One HOB: asked for as 28 bytes, kept 8-byte aligned by the PEI core.
    EXPECT_TRUE(fixture::HasText(S.Log, "CreateHob by IpmiPpiProbePei: type 4, 28 bytes"));
    ASSERT_EQ(S.GuidHobs.size(), 1u);
    const std::vector<UINT8>& Hob = S.GuidHobs[0];
    ASSERT_EQ(Hob.size(), 32u);
    EXPECT_EQ(std::memcmp(Hob.data() + 8, &gVyrBmcPeiTestStatusHobGuid, 16), 0);
    EXPECT_EQ(std::vector<UINT8>(Hob.begin() + 24, Hob.end()),
              (std::vector<UINT8>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(S.Protocol, std::optional<UINT8>(1));
  }
}

// A HOB list written byte by byte, so that it can hold what no PEI core would write.
struct RawHob {
  UINT16 Type;
  UINT16 Length;
  EFI_GUID Name{};
  std::vector<UINT8> Data{};
};
constexpr EFI_GUID kOtherGuid = {0x0A0B0C0D, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};

RawHob Status(UINT8 TestPassed, UINT16 Length = 28) {
  return {EFI_HOB_TYPE_GUID_EXTENSION, Length, gVyrBmcPeiTestStatusHobGuid, {TestPassed, 0, 0, 0}};
}

// Each HOB takes its HobLength (at least a header's room, so that a bad length still leaves the
// HOBs after it in place); the end-of-list HOB follows the last.
std::vector<UINT64> Build(const std::vector<RawHob>& Hobs) {
  std::vector<UINT8> Bytes;
  for (const RawHob& H : Hobs) {
    const size_t At = Bytes.size();
    Bytes.resize(At + std::max<size_t>(H.Length, 8));
    const EFI_HOB_GENERIC_HEADER Header = {H.Type, H.Length, 0};
    std::memcpy(&Bytes[At], &Header, sizeof(Header));
    if (H.Length >= 24) {
      std::memcpy(&Bytes[At + 8], &H.Name, sizeof(EFI_GUID));
      std::copy_n(H.Data.begin(), std::min<size_t>(H.Data.size(), H.Length - 24),
                  Bytes.begin() + At + 24);
    }
  }
  const EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  Bytes.resize(Bytes.size() + 8);
  std::memcpy(&Bytes[Bytes.size() - 8], &End, sizeof(End));
  std::vector<UINT64> Aligned((Bytes.size() + 7) / 8);
  std::memcpy(Aligned.data(), Bytes.data(), Bytes.size());
  return Aligned;
}

TEST(StatusBridge, HobListsAsTheyCome) {
  const RawHob Handoff = {EFI_HOB_TYPE_HANDOFF, 56};
  const RawHob Other = {EFI_HOB_TYPE_GUID_EXTENSION, 40, kOtherGuid, {1}};
  struct Case {
    const char* What;
    std::optional<std::vector<RawHob>> List; // none: no HOB-list entry in the configuration table
    std::optional<UINT8> Protocol;
  } Cases[] = {
      {"no HOB list", std::nullopt, std::nullopt},
      {"handoff only", std::vector<RawHob>{Handoff}, std::nullopt},
      {"other GUID HOBs skipped",
       std::vector<RawHob>{Handoff, Other, {EFI_HOB_TYPE_MEMORY_POOL, 16}, Status(1)}, 1},
      {"data byte 0 still publishes", std::vector<RawHob>{Handoff, Status(0)}, 0},
      {"first of two wins", std::vector<RawHob>{Handoff, Status(2), Status(1)}, 2},
      {"HOB length 0 ends the walk", std::vector<RawHob>{Handoff, {3, 0}, Status(1)}, std::nullopt},
      {"HOB length below the header ends the walk", std::vector<RawHob>{Handoff, {3, 6}, Status(1)},
       std::nullopt},
      // A GUID HOB too short for its name is passed over by its length.
      {"GUID HOB without room for a name", std::vector<RawHob>{Handoff, {4, 16}, Status(1)}, 1},
      // The first match decides; without its status byte it says nothing.
      {"status HOB without its data byte", std::vector<RawHob>{Handoff, Status(1, 24), Status(1)},
       std::nullopt},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<UINT64> Memory = C.List ? Build(*C.List) : std::vector<UINT64>{};
    const Seen S = Boot(Board({kBridge}), nullptr, [&](sim::DxeCore& Core) {
      Core.InstallConfigurationTable(&gEfiHobListGuid, C.List ? Memory.data() : nullptr);
    });
    EXPECT_EQ(S.Lines, std::vector<std::string>{kBridge + ": " + (C.Protocol ? kFound : kMissing)});
    EXPECT_EQ(S.Started, std::vector<std::string>{kBridge + ": EFI_SUCCESS"});
    EXPECT_EQ(S.Protocol, C.Protocol);
  }
}

EFI_STATUS EFIAPI RefuseInstall(EFI_HANDLE*, const EFI_GUID*, EFI_INTERFACE_TYPE, VOID*) {
  return EFI_OUT_OF_RESOURCES;
}

TEST(StatusBridge, FailedInstallIsReportedAndTheEntrySucceeds) {
  const Seen S = Boot(Board({kProbe, kBridge}), nullptr, [](sim::DxeCore& Core) {
    Core.BootServices()->InstallProtocolInterface = RefuseInstall;
  });
  EXPECT_EQ(S.Lines, (std::vector<std::string>{
                         kProbe + ": [VYR] gEfiPeiIpmiTransportPpiGuid Status: Success ",
                         kBridge + ": " + kFound,
                         kBridge + ": [VYR]: Install gEfiVyrBmcPeiTestPassProtocolGuid: Out of "
                                   "Resources"}));
  EXPECT_EQ(S.Started.back(), kBridge + ": EFI_SUCCESS");
  EXPECT_FALSE(S.Protocol.has_value());
}

} // namespace
