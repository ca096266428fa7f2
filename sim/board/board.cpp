/*
 * Reads a board file into a Board and checks all of it at load time. Top-level keys and stray
 * fractions are refused first, then scalar settings are read with typed defaults. Every part's
 * parser is then run once against scratch objects, so a bad section fails with the origin named
 * before anything boots. The Board keeps the raw JSON, which ApplyVariables, ConfigureBmc and
 * BuildMachine reread later to fill a real variable store, BMC and machine. Errors from nlohmann
 * are rewritten so that they name keys by dotted paths.
 */
#include "sim/board/board.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <regex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "sim/board/board_format.h"

#include "sim/pci/pci_topology.h"
#include "sim/platform/iio_data.h"
#include "sim/platform/pcd_service.h"
#include "sim/platform/usb_tool_disk.h"
#include "sim/smbios/board_inventory.h"
#include "sim/smm/dram_model.h"
#include "sim/smm/smram.h"
#include "sim/soak/draw.h"
#include "sim/uncore/board_memory.h"
#include "sim/video/video_path.h"

namespace sim {

// The keys of a board file's top level, one a line; each part checks its own keys.
static const std::vector<std::string> kBoardKeys = {
    "name",
    "description",
    "modules",
    "applications",
    "boots",
    "max_boots",
    "ipmi_transport",
    "pei_ipmi_transport",
    "debug_service",
    "pcd_service",
    "pcd",
    "tool_disk",
    "boot_attempts",
    "variables",
    "bmc",
    "pci",
    "video",
    "acpi",
    "memory",
    "memory_map",
    "smbios",
    "slots",
    "smram",
    "memory_faults",
    "soak",
    "pool_fails_after",
};

static const std::vector<std::string> kVariableKeys = {
    "name", "guid", "attributes", "size", "fill", "bytes", "data", "write_protected",
};

// A number given as a JSON number or as a C-style text ("0x29A", "12").
static uint64_t Number(const nlohmann::json& Value, const std::string& Where) {
  // JSON numbers are accepted only as non-negative integers; a negative one or a fraction falls
  // through to the error below.
  if (Value.is_number_unsigned() || (Value.is_number_integer() && Value.get<int64_t>() >= 0)) {
    return Value.get<uint64_t>();
  }
  if (Value.is_string()) {
    const std::string Text = Value.get<std::string>();
    size_t Used = 0;
    try {
      // Base 0 takes "0x" as hex, a leading 0 as octal ("012" is 10) and anything else as decimal.
      // stoull would wrap "-5" to a huge value, hence the '-' check, and text with anything after
      // the number fails the Used check.
      const uint64_t N = std::stoull(Text, &Used, 0);
      if (Used == Text.size() && Text[0] != '-') {
        return N;
      }
    } catch (const std::exception&) {
    }
  }
  throw std::runtime_error(Where + ": expected a non-negative number (12 or \"0x0C\"), got " +
                           Value.dump());
}

// nlohmann's messages name the JSON pointer of the value ("(/bmc/ivora/option) type must be
// number, but is string"); the board's errors name keys as "bmc.ivora.option".
static std::string JsonMessage(const nlohmann::json::exception& E) {
  // Example: "[json.exception.type_error.302] (/bmc/ivora/option) type must be number, but is
  // string" gives group 2 "/bmc/ivora/option" and group 3 the message. The leading slash is
  // dropped and the others become dots, giving "bmc.ivora.option: type must be number, but is
  // string"; text of any other shape is returned whole.
  static const std::regex Pattern(R"(^\[json\.exception\.[a-z_]+\.[0-9]+\] (\(([^)]*)\) )?(.*)$)");
  std::smatch M;
  const std::string Text = E.what();
  if (!std::regex_match(Text, M, Pattern)) {
    return Text;
  }
  std::string Key = M[2].str();
  if (Key.empty()) {
    return M[3].str();
  }
  Key.erase(0, 1);
  std::replace(Key.begin(), Key.end(), '/', '.');
  return Key + ": " + M[3].str();
}

template <typename T>
static T Read(const nlohmann::json& J, const char* Key, T Default, const char* Expected) {
  // An absent key keeps Default. A present key of the wrong kind throws, naming the key and the
  // value as given, and never falls back to Default.
  if (!J.contains(Key)) {
    return Default;
  }
  const nlohmann::json& Value = J[Key];
  auto Refuse = [&](const std::string& What) -> T {
    throw std::runtime_error(std::string(Key) + ": expected " + What + ", got " + Value.dump());
  };
  // Integer fields refuse fractions, text and out-of-range values rather than letting nlohmann
  // convert them: 3000000000 for an int field fails with "a whole number up to 2147483647".
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // A whole number that the field holds as it is, never one cut down to fit.
    if (!Value.is_number_integer()) {
      return Refuse(Expected);
    }
    const bool Fits = Value.is_number_unsigned() ? std::in_range<T>(Value.get<uint64_t>())
                                                 : std::in_range<T>(Value.get<int64_t>());
    return Fits ? static_cast<T>(Value.get<int64_t>())
                : Refuse(std::string(Expected) + " up to " +
                         std::to_string(std::numeric_limits<T>::max()));
  } else {
    // Other types (bool, text, lists of text) rely on nlohmann's own type check; a number given
    // for a bool, or a list holding a number, lands in Refuse.
    try {
      return Value.get<T>();
    } catch (const nlohmann::json::exception&) {
      return Refuse(Expected);
    }
  }
}

Board Board::Load(const std::string& Path) {
  std::ifstream In(Path);
  if (!In) {
    throw std::runtime_error("cannot open board file " + Path);
  }
  nlohmann::json J;
  try {
    // No callback, parse errors thrown, and comments in the board file skipped.
    J = nlohmann::json::parse(In, nullptr, true, true);
  } catch (const nlohmann::json::exception& E) {
    throw std::runtime_error(Path + ": not valid JSON: " + JsonMessage(E));
  }
  return FromJson(J, Path);
}

Board Board::FromJson(const nlohmann::json& J, const std::string& Origin) {
  Board B;
  try {
    // Unknown keys and stray fractions are caught before any value is read; only the two soak
    // chances may be fractional.
    CheckKeys(J, kBoardKeys, "");
    CheckWholeNumbers(J, "", {"soak.fault_chance", "soak.request_chance"});
    // Raw is stored first because the checks below (ApplyVariables, ConfigureBmc, BuildMachine)
    // read the board through it.
    B.Raw = J;
    B.Name = Read(J, "name", Origin, "a text");
    B.Description = Read(J, "description", std::string(), "a text");
    B.Boots = Read(J, "boots", B.Boots, "a whole number");
    // Read only ensures the number fits an int, so each count's lower limit is checked after it is
    // read.
    if (B.Boots < 1) {
      throw std::runtime_error("boots: expected at least 1, got " + std::to_string(B.Boots));
    }
    B.MaxBoots = Read(J, "max_boots", B.MaxBoots, "a whole number");
    if (B.MaxBoots < 1) {
      throw std::runtime_error("max_boots: expected at least 1, got " + std::to_string(B.MaxBoots));
    }
    B.HasIpmiTransport = Read(J, "ipmi_transport", true, "true or false");
    // Read after ipmi_transport, so an absent pei_ipmi_transport follows whatever that key gave.
    B.HasPeiIpmiTransport = Read(J, "pei_ipmi_transport", B.HasIpmiTransport, "true or false");
    B.HasDebugService = Read(J, "debug_service", true, "true or false");
    B.HasPcdService = Read(J, "pcd_service", true, "true or false");
    B.BootAttempts = Read(J, "boot_attempts", B.BootAttempts, "a whole number");
    if (B.BootAttempts < 1) {
      throw std::runtime_error("boot_attempts: expected at least 1, got " +
                               std::to_string(B.BootAttempts));
    }
    B.PoolFailsAfter = Read(J, "pool_fails_after", B.PoolFailsAfter, "a whole number");
    if (B.PoolFailsAfter < 0) {
      throw std::runtime_error("pool_fails_after: expected 0 or more, got " +
                               std::to_string(B.PoolFailsAfter));
    }
    B.Modules = Read(J, "modules", B.Modules, "a list of module names");
    B.Applications = Read(J, "applications", B.Applications, "a list of application names");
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
    soak::FaultMix::FromBoard(J);
  } catch (const nlohmann::json::exception& E) {
    throw std::runtime_error(Origin + ": " + JsonMessage(E));
  } catch (const std::exception& E) {
    throw std::runtime_error(Origin + ": " + E.what());
  }
  return B;
}

void Board::ApplyVariables(VariableStore& Store) const {
  if (!Raw.contains("variables")) {
    return;
  }
  if (!Raw["variables"].is_array()) {
    throw std::runtime_error("variables: expected a list of variables, got " +
                             std::string(Raw["variables"].type_name()));
  }
  const auto& List = Raw["variables"];
  for (size_t Index = 0; Index < List.size(); Index++) {
    const auto& V = List[Index];
    const std::string Where = "variables[" + std::to_string(Index) + "]";
    CheckKeys(V, kVariableKeys, Where);
    // A missing name or guid throws nlohmann's out_of_range, which FromJson turns into a readable
    // message.
    const std::string Name = V.at("name").get<std::string>();
    const std::string Named = "variable \"" + Name + "\"";
    auto Guid = ParseGuid(V.at("guid").get<std::string>());
    if (!Guid) {
      throw std::runtime_error(Named + ": guid: expected \"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx\"");
    }
    // Bytes are built in three steps: "data" first, then "size" pads with "fill" or cuts, then
    // "bytes" overwrites single offsets. So data "01 02", size 4, fill 0xFF and bytes {"3": 0}
    // give 01 02 FF 00.
    std::vector<UINT8> Data;
    if (V.contains("data")) {
      Data = ParseHexText(V["data"].get<std::string>(), Named + ": data");
    }
    if (V.contains("size")) {
      const uint64_t Fill = Number(V.value("fill", nlohmann::json(0)), Named + ": fill");
      if (Fill > 0xFF) {
        throw std::runtime_error(Named + ": fill: expected a byte (0 to 0xFF), got " +
                                 std::to_string(Fill));
      }
      Data.resize(Number(V["size"], Named + ": size"), static_cast<UINT8>(Fill));
    }
    if (V.contains("bytes")) {
      for (const auto& [Offset, Value] : V["bytes"].items()) {
        // Offsets are object keys and so always text, which Number reads as "16" or "0x10"; each
        // must lie inside the data as sized above.
        const uint64_t At = Number(nlohmann::json(Offset), Named + ": bytes: offset");
        if (At >= Data.size()) {
          throw std::runtime_error(Named + ": bytes: byte " + Offset + " lies outside its " +
                                   std::to_string(Data.size()) + " bytes");
        }
        const uint64_t Byte = Number(Value, Named + ": bytes." + Offset);
        if (Byte > 0xFF) {
          throw std::runtime_error(Named + ": bytes." + Offset +
                                   ": expected a byte (0 to 0xFF), got " + Value.dump());
        }
        Data[At] = static_cast<UINT8>(Byte);
      }
    }
    const std::u16string Wide = Utf8ToUtf16(Name);
    Store.Put(Wide, *Guid,
              static_cast<UINT32>(
                  Number(V.value("attributes", nlohmann::json(7)), Named + ": attributes")),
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
    // Each line of the topology's listing goes to the log under "pci" before memory is built.
    for (const auto& Line : BuildPciTopology(Raw["pci"], TheMachine).Listing) {
      TheMachine.TheLog.Line("pci", Line);
    }
  }
  BuildBoardMemory(Raw, TheMachine);
}

} // namespace sim
