#include "sim/board/board.h"

#include <fstream>
#include <stdexcept>

#include "sim/pci/pci_topology.h"
#include "sim/platform/iio_data.h"
#include "sim/platform/pcd_service.h"
#include "sim/platform/usb_tool_disk.h"
#include "sim/smbios/board_inventory.h"
#include "sim/smm/dram_model.h"
#include "sim/smm/smram.h"
#include "sim/uncore/board_memory.h"
#include "sim/video/video_path.h"

namespace sim {

static uint64_t Number(const nlohmann::json& Value) {
  if (Value.is_number_unsigned() || Value.is_number_integer()) {
    return Value.get<uint64_t>();
  }
  return std::stoull(Value.get<std::string>(), nullptr, 0);
}

Board Board::Load(const std::string& Path) {
  std::ifstream In(Path);
  if (!In) {
    throw std::runtime_error("cannot open board file " + Path);
  }
  nlohmann::json J;
  try {
    J = nlohmann::json::parse(In, nullptr, true, true);
  } catch (const nlohmann::json::exception& E) {
    throw std::runtime_error(Path + ": " + E.what());
  }
  return FromJson(J, Path);
}

Board Board::FromJson(const nlohmann::json& J, const std::string& Origin) {
  Board B;
  try {
    B.Raw = J;
    B.Name = J.value("name", Origin);
    B.Description = J.value("description", "");
    B.MaxBoots = J.value("max_boots", B.MaxBoots);
    B.HasIpmiTransport = J.value("ipmi_transport", true);
    B.HasPeiIpmiTransport = J.value("pei_ipmi_transport", B.HasIpmiTransport);
    B.HasDebugService = J.value("debug_service", true);
    B.HasPcdService = J.value("pcd_service", true);
    B.BootAttempts = J.value("boot_attempts", B.BootAttempts);
    if (B.BootAttempts < 1) {
      throw std::runtime_error("boot_attempts must be at least 1");
    }
    B.PoolFailsAfter = J.value("pool_fails_after", B.PoolFailsAfter);
    if (B.PoolFailsAfter < 0) {
      throw std::runtime_error("pool_fails_after must not be negative");
    }
    if (J.contains("modules")) {
      B.Modules = J["modules"].get<std::vector<std::string>>();
    }
    B.Applications = J.value("applications", std::vector<std::string>{});
    // Check the parts now, so a bad board fails before anything boots.
    VariableStore Scratch;
    B.ApplyVariables(Scratch);
    Clock C;
    Log L(C);
    Bmc Probe(C, L);
    B.ConfigureBmc(Probe);
    Machine ScratchMachine(C, L);
    B.BuildMachine(ScratchMachine);
    CheckBoardMemory(J);
    BoardSmramRanges(J);
    ParseDramFaults(J);
    PcdService::ParsePresets(J.value("pcd", nlohmann::json()));
    UsbToolDisk Disk(J.value("tool_disk", nlohmann::json()));
    ReadBoardInventory(J);
    ReadIioData(J);
  } catch (const nlohmann::json::exception& E) {
    throw std::runtime_error(Origin + ": " + E.what());
  } catch (const std::exception& E) {
    throw std::runtime_error(Origin + ": " + E.what());
  }
  return B;
}

void Board::ApplyVariables(VariableStore& Store) const {
  if (!Raw.contains("variables")) {
    return;
  }
  for (const auto& V : Raw["variables"]) {
    const std::string Name = V.at("name").get<std::string>();
    auto Guid = ParseGuid(V.at("guid").get<std::string>());
    if (!Guid) {
      throw std::runtime_error("variable \"" + Name + "\": bad guid");
    }
    std::vector<UINT8> Data;
    if (V.contains("data")) {
      const std::string Hex = V["data"].get<std::string>();
      std::string Digits;
      for (char C : Hex) {
        if (C != ' ')
          Digits += C;
      }
      if (Digits.size() % 2 != 0) {
        throw std::runtime_error("variable \"" + Name + "\": odd number of hex digits");
      }
      for (size_t I = 0; I < Digits.size(); I += 2) {
        Data.push_back(static_cast<UINT8>(std::stoul(Digits.substr(I, 2), nullptr, 16)));
      }
    }
    if (V.contains("size")) {
      Data.resize(Number(V["size"]), static_cast<UINT8>(V.value("fill", 0)));
    }
    if (V.contains("bytes")) {
      for (const auto& [Offset, Value] : V["bytes"].items()) {
        const uint64_t At = std::stoull(Offset, nullptr, 0);
        if (At >= Data.size()) {
          throw std::runtime_error("variable \"" + Name + "\": byte " + Offset +
                                   " lies outside its " + std::to_string(Data.size()) + " bytes");
        }
        Data[At] = static_cast<UINT8>(Number(Value));
      }
    }
    const std::u16string Wide = Utf8ToUtf16(Name);
    Store.Put(Wide, *Guid, static_cast<UINT32>(Number(V.value("attributes", nlohmann::json(7)))),
              std::move(Data));
    if (V.value("write_protected", false)) {
      Store.Protect(Wide, *Guid);
    }
  }
}

void Board::ConfigureBmc(Bmc& TheBmc) const {
  if (Raw.contains("bmc")) {
    TheBmc.Configure(Raw["bmc"]);
  }
}

void Board::BuildMachine(Machine& TheMachine) const {
  // The default machine (PCI configuration ports and ECAM, POST codes, reset control) needs no
  // description; devices described by the board are added here as they are modelled.
  // The display path first: what enumeration placed takes precedence over where the early
  // video module put the display controller's BARs.
  BuildBoardVideo(Raw, TheMachine);
  if (Raw.contains("pci")) {
    for (const auto& Line : BuildPciTopology(Raw["pci"], TheMachine).Listing) {
      TheMachine.TheLog.Line("pci", Line);
    }
  }
  BuildBoardMemory(Raw, TheMachine);
}

} // namespace sim
