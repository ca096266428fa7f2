/*
 * Turns the board description's smbios section into a BoardInventory and derives three outputs
 * from it: SMBIOS type 7, 4 and 17 structures, the memory-map HOB data, and the memory-topology
 * bytes. ReadBoardInventory checks keys, fills processors with defaults, and creates every DIMM
 * slot for all sockets with four channels each. It then marks installed slots from defaults merged
 * with each entry. The builders only read the inventory and index Slots as (socket*4 +
 * channel)*DimmsPerChannel + dimm, so they rely on that layout and on Processors holding one entry
 * per socket. Bad input throws std::runtime_error naming the key.
 */
#include "sim/smbios/board_inventory.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "sim/bmc/bmc_service.h"
#include "sim/board/board_format.h"
#include "sim/uncore/memory_layout.h"

namespace sim {

namespace {

using nlohmann::json;

// Accepts JSON integers or strings parsed with base 0, so "0x1A", "26" and "032" (octal) all work.
// A string with no leading number makes stoull throw, and other JSON types throw from get.
uint64_t Number(const json& Value) {
  if (Value.is_number_unsigned() || Value.is_number_integer()) {
    return Value.get<uint64_t>();
  }
  return std::stoull(Value.get<std::string>(), nullptr, 0);
}

// Builds one structure: the formatted area, then strings numbered in the order they are given.
class Structure {
public:
  // Length fixes the formatted area. Byte uses at(), so a write at or past Length throws
  // std::out_of_range instead of growing the record. The handle bytes 2 and 3 start at zero.
  Structure(uint8_t Type, uint8_t Length) : Bytes_(Length, 0) {
    Bytes_[0] = Type;
    Bytes_[1] = Length;
  }
  void Byte(size_t At, uint8_t V) { Bytes_.at(At) = V; }
  void Word(size_t At, uint16_t V) {
    Byte(At, static_cast<uint8_t>(V));
    Byte(At + 1, static_cast<uint8_t>(V >> 8));
  }
  void Dword(size_t At, uint32_t V) {
    Word(At, static_cast<uint16_t>(V));
    Word(At + 2, static_cast<uint16_t>(V >> 16));
  }
  // An empty text is string number 0 and takes no entry.
  void String(size_t At, const std::string& Text) {
    // Strings are numbered 1, 2, 3 in call order with no merging, so the same text given twice
    // takes two entries.
    if (Text.empty()) {
      Byte(At, 0);
      return;
    }
    Strings_.push_back(Text);
    Byte(At, static_cast<uint8_t>(Strings_.size()));
  }
  // Each string ends in 0, and one more 0 ends the set. A record with no strings therefore ends in
  // two zeros, and one with the single string "A" ends 'A', 0, 0.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> Out = Bytes_;
    for (const auto& S : Strings_) {
      Out.insert(Out.end(), S.begin(), S.end());
      Out.push_back(0);
    }
    if (Strings_.empty()) {
      Out.push_back(0);
    }
    Out.push_back(0);
    return Out;
  }

private:
  std::vector<uint8_t> Bytes_;
  std::vector<std::string> Strings_;
};

// JEDEC module manufacturer codes (continuation count in the low byte, as SPD stores them).
uint16_t JedecId(const std::string& Manufacturer) {
  static const std::map<std::string, uint16_t> Known = {
      {"Samsung", 0xCE80}, {"SK Hynix", 0xAD80}, {"Micron", 0x2C80}, {"Kingston", 0x9801}};
  auto It = Known.find(Manufacturer);
  // A manufacturer not in the map gets 0.
  return It == Known.end() ? 0 : It->second;
}

ProcessorSpec ReadProcessor(const json& J, unsigned Socket) {
  CheckKeys(J,
            {"socket", "populated", "manufacturer", "version", "serial", "asset_tag", "part_number",
             "speed", "max_speed", "cores", "cores_enabled", "threads", "characteristics", "cpuid",
             "caches_kib"},
            "smbios.processors[" + std::to_string(Socket) + "]");
  ProcessorSpec P;
  // An unpopulated socket keeps only its label, which defaults to "CPU" plus its index. Every
  // other field stays default, and "version" is not required.
  P.Socket = J.value("socket", "CPU" + std::to_string(Socket));
  P.Populated = J.value("populated", true);
  if (!P.Populated) {
    return P;
  }
  P.Manufacturer = J.value("manufacturer", "Intel(R) Corporation");
  // version has no default, so at() throws when a populated processor lacks it.
  P.Version = J.at("version").get<std::string>();
  P.Serial = J.value("serial", "");
  P.AssetTag = J.value("asset_tag", "");
  P.PartNumber = J.value("part_number", "");
  P.CurrentSpeed = static_cast<uint16_t>(Number(J.value("speed", json(2500))));
  // Defaults chain on earlier fields: max_speed follows speed, cores_enabled follows cores, and
  // threads is twice cores. So cores 8 with no threads gives 16. The casts keep only the low bits
  // of larger values.
  P.MaxSpeed = static_cast<uint16_t>(Number(J.value("max_speed", json(P.CurrentSpeed))));
  P.Cores = static_cast<uint8_t>(Number(J.value("cores", json(12))));
  P.CoresEnabled = static_cast<uint8_t>(Number(J.value("cores_enabled", json(P.Cores))));
  P.Threads = static_cast<uint8_t>(Number(J.value("threads", json(2 * P.Cores))));
  P.Characteristics = static_cast<uint16_t>(Number(J.value("characteristics", json(0xFC))));
  P.Cpuid = static_cast<uint32_t>(Number(J.value("cpuid", json(0x306F2))));
  for (const auto& Size : J.value("caches_kib", json::array({768, 3072, 30720}))) {
    P.CachesKiB.push_back(static_cast<uint32_t>(Number(Size)));
  }
  return P;
}

// "socket.channel.dimm"
void ParseAt(const std::string& At, DimmSpec& D) {
  unsigned S, C, M;
  char Tail;
  // Exactly three conversions mean three numbers with nothing after them. "0.1.2x" gives 4 and
  // "0.1" gives 2, and both are rejected.
  if (std::sscanf(At.c_str(), "%u.%u.%u%c", &S, &C, &M, &Tail) != 3) {
    throw std::runtime_error("DIMM \"" + At + "\": expected socket.channel.dimm");
  }
  D.Socket = S, D.Channel = C, D.Dimm = M;
}

void ReadDimm(const json& J, DimmSpec& D) {
  CheckKeys(J,
            {"at", "size", "manufacturer", "part_number", "serial", "asset_tag", "speed",
             "configured_speed", "type", "ranks", "ecc", "jedec_id"},
            "smbios.dimms " + J.value("at", std::string("defaults")));
  D.Installed = true;
  // ParseSize yields bytes, and the shift turns them into MiB, so "8GiB" becomes 8192.
  D.SizeMiB = ParseSize(J.value("size", json("8GiB"))) >> 20;
  D.Manufacturer = J.value("manufacturer", "Samsung");
  D.PartNumber = J.value("part_number", "M393A1G40DB0-CPB");
  D.Serial = J.value("serial", "");
  D.AssetTag = J.value("asset_tag", "");
  D.Speed = static_cast<uint16_t>(Number(J.value("speed", json(2133))));
  D.ConfiguredSpeed = static_cast<uint16_t>(Number(J.value("configured_speed", json(D.Speed))));
  D.MemoryType = static_cast<uint8_t>(Number(J.value("type", json(0x1A))));
  D.Ranks = static_cast<uint8_t>(Number(J.value("ranks", json(2))));
  D.Ecc = J.value("ecc", true);
  // With no jedec_id, the code is looked up from the manufacturer, which is already merged from
  // defaults.
  D.JedecId = static_cast<uint16_t>(Number(J.value("jedec_id", json(JedecId(D.Manufacturer)))));
}

} // namespace

std::string DimmSpec::Locator() const {
  // Channel becomes a letter and the DIMM number counts from 1. Socket 1, channel 2, DIMM 0 reads
  // "CPU1_DIMM_C1".
  return "CPU" + std::to_string(Socket) + "_DIMM_" + static_cast<char>('A' + Channel) +
         std::to_string(Dimm + 1);
}

BoardInventory ReadBoardInventory(const json& Board) {
  BoardInventory Inv;
  if (Board.contains("memory")) {
    // Read before the smbios check so a board without smbios still carries home_agents.
    // smbios.home_agents below overrides it.
    Inv.HomeAgents = Board["memory"].value("home_agents", 1u);
  }
  if (!Board.contains("smbios")) {
    return Inv;
  }
  const json& J = Board["smbios"];
  CheckKeys(J,
            {"processors", "home_agents", "memory_map_hob", "memory_topology", "type17_records",
             "dimms", "hob_bytes", "records"},
            "smbios");
  Inv.Present = true;
  unsigned Socket = 0;
  for (const auto& P : J.value("processors", json::array())) {
    Inv.Processors.push_back(ReadProcessor(P, Socket++));
  }
  // The socket count is the number of "processors" entries, populated or not.
  if (Inv.Sockets() > 4) {
    throw std::runtime_error("smbios: at most four sockets (the memory-map HOB has room for nine "
                             "nodes)");
  }
  Inv.HomeAgents = J.value("home_agents", Inv.HomeAgents);
  if (Inv.HomeAgents != 1 && Inv.HomeAgents != 2) {
    throw std::runtime_error("smbios: home_agents must be 1 or 2");
  }
  Inv.MemoryMapHob = J.value("memory_map_hob", true);
  Inv.Topology = J.value("memory_topology", true);
  Inv.Type17Records = J.value("type17_records", Inv.Type17Records);
  const json Dimms = J.value("dimms", json::object());
  CheckKeys(Dimms, {"per_channel", "defaults", "installed"}, "smbios.dimms");
  Inv.DimmsPerChannel = Dimms.value("per_channel", 3u);
  if (Inv.DimmsPerChannel < 1 || Inv.DimmsPerChannel > 3) {
    throw std::runtime_error("smbios: dimms.per_channel must be 1 to 3 (the memory-map HOB holds "
                             "three DIMMs per channel)");
  }
  // Every slot of every socket is created uninstalled first, so slot indices are fixed before any
  // entry is applied.
  for (unsigned S = 0; S < Inv.Sockets(); S++) {
    for (unsigned C = 0; C < 4; C++) {
      for (unsigned M = 0; M < Inv.DimmsPerChannel; M++) {
        DimmSpec D;
        D.Socket = S, D.Channel = C, D.Dimm = M;
        Inv.Slots.push_back(D);
      }
    }
  }
  const json Defaults = Dimms.value("defaults", json::object());
  for (const auto& Entry : Dimms.value("installed", json::array())) {
    // A string entry only gives the location. An object overrides the defaults key by key through
    // update, which merges only the top level.
    json Entered = Defaults;
    if (Entry.is_string()) {
      Entered["at"] = Entry;
    } else {
      Entered.update(Entry);
    }
    DimmSpec Where;
    ParseAt(Entered.at("at").get<std::string>(), Where);
    // Range is checked before Slots is indexed or Processors is read.
    if (Where.Socket >= Inv.Sockets() || Where.Channel >= 4 || Where.Dimm >= Inv.DimmsPerChannel) {
      throw std::runtime_error("DIMM " + Entered.at("at").get<std::string>() +
                               " lies outside the sockets, four channels and DIMMs per channel");
    }
    DimmSpec& D = Inv.Slots[(Where.Socket * 4 + Where.Channel) * Inv.DimmsPerChannel + Where.Dimm];
    if (!Inv.Processors[Where.Socket].Populated) {
      throw std::runtime_error("DIMM " + Entered.at("at").get<std::string>() +
                               " in an empty socket");
    }
    ReadDimm(Entered, D);
    // The serial is generated only when neither the defaults nor the entry set one. Socket 1,
    // channel 2, DIMM 0 adds 0x120 to the base and prints it as eight hex digits.
    if (!Entered.contains("serial")) {
      char Serial[16];
      std::snprintf(Serial, sizeof(Serial), "%08X",
                    0x3A1F0000U + D.Socket * 0x100 + D.Channel * 0x10 + D.Dimm);
      D.Serial = Serial;
    }
  }
  // Offsets count from the HOB's start, so values below 24 would fall in the GUID header that
  // MemoryMapHobData drops. Each value keeps only its low byte.
  const json HobBytes = J.value("hob_bytes", json::object()); // items() must not outlive it
  for (const auto& [Offset, Value] : HobBytes.items()) {
    const size_t At = std::stoull(Offset, nullptr, 0);
    if (At < 24 || At >= kMemoryMapHobSize) {
      throw std::runtime_error("smbios.hob_bytes: offset " + Offset +
                               " lies outside the memory-map HOB's data");
    }
    Inv.HobBytes.emplace_back(At, static_cast<uint8_t>(Number(Value)));
  }
  for (const auto& Hex : J.value("records", json::array())) {
    auto Bytes = ParseHexBytes(Hex.get<std::string>());
    // Each hex string must parse as one well-formed structure. These records are added after all
    // generated ones.
    if (!SmbiosTable::StructureSize(Bytes.data(), Bytes.size())) {
      throw std::runtime_error("smbios.records: malformed structure " + Hex.get<std::string>());
    }
    Inv.ExtraRecords.push_back(std::move(Bytes));
  }
  return Inv;
}

std::shared_ptr<SmbiosTable> BuildSmbiosTable(const BoardInventory& Inv) {
  auto Table = std::make_shared<SmbiosTable>();
  // Add returns the handle the table assigns, and the caches' handles are kept so the processor
  // record can point to them.
  auto Add = [&](const Structure& S) {
    const auto Bytes = S.Bytes();
    return Table->Add(Bytes.data(), Bytes.size(), "board");
  };
  for (const ProcessorSpec& P : Inv.Processors) {
    // The caches first, so the processor record can name their handles.
    std::vector<uint16_t> Caches;
    // Unpopulated processors get no cache records. L1 gives 0x0180 and L3 gives 0x0182.
    for (size_t Level = 0; P.Populated && Level < P.CachesKiB.size(); Level++) {
      Structure C(7, 0x13);
      C.String(0x04, P.Socket + " L" + std::to_string(Level + 1) + "-Cache");
      // Enabled, write back, internal, level in bits 2..0.
      C.Word(0x05, static_cast<uint16_t>(0x0180 | Level));
      // Sizes in 1 KiB units up to 32767 KiB, else in 64 KiB units with bit 15 set.
      const uint32_t KiB = P.CachesKiB[Level];
      // For example, 30720 KiB is stored as 30720. 40960 KiB becomes 0x8000 | 640, which is
      // 0x8280.
      const uint16_t Size =
          KiB < 0x8000 ? static_cast<uint16_t>(KiB) : static_cast<uint16_t>(0x8000 | (KiB / 64));
      C.Word(0x07, Size);
      C.Word(0x09, Size);
      C.Word(0x0B, 0x0002); // unknown SRAM type
      C.Word(0x0D, 0x0002);
      C.Byte(0x10, 0x05);                     // single-bit ECC
      C.Byte(0x11, Level == 0 ? 0x04 : 0x05); // data / unified
      C.Byte(0x12, Level == 2 ? 0x0E : 0x07); // 12-way / 8-way
      Caches.push_back(Add(C));
    }
    Structure R(4, 0x30);
    R.String(0x04, P.Socket);
    R.Byte(0x05, 0x03); // central processor
    if (P.Populated) {
      R.Byte(0x06, 0xB3); // Xeon
      R.String(0x07, P.Manufacturer);
      R.Dword(0x08, P.Cpuid);
      R.Dword(0x0C, 0xBFEBFBFF);
      R.String(0x10, P.Version);
      R.Word(0x12, P.ExternalClock);
      R.Word(0x14, P.MaxSpeed);
      R.Word(0x16, P.CurrentSpeed);
      R.Byte(0x18, 0x41); // socket populated, CPU enabled
      R.String(0x20, P.Serial);
      R.String(0x21, P.AssetTag);
      R.String(0x22, P.PartNumber);
      R.Byte(0x23, P.Cores);
      R.Byte(0x24, P.CoresEnabled);
      R.Byte(0x25, P.Threads);
      R.Word(0x26, P.Characteristics);
      R.Word(0x28, 0xB3);
      R.Word(0x2A, P.Cores);
      R.Word(0x2C, P.CoresEnabled);
      R.Word(0x2E, P.Threads);
    } else {
      R.Byte(0x06, 0x02); // unknown
      R.Word(0x28, 0x02);
    }
    R.Byte(0x19, 0x2D); // LGA2011-3
    for (size_t Level = 0; Level < 3; Level++) {
      // Levels the processor lacks, and all three for an empty socket, get 0xFFFF.
      R.Word(0x1A + 2 * Level, Level < Caches.size() ? Caches[Level] : 0xFFFF);
    }
    Add(R);
  }
  // Type17Records defaults to SIZE_MAX, which keeps every slot. A smaller value keeps the first
  // slots in socket, channel, DIMM order.
  for (size_t Index = 0; Index < Inv.Slots.size() && Index < Inv.Type17Records; Index++) {
    const DimmSpec& D = Inv.Slots[Index];
    Structure M(17, 0x28);
    M.Word(0x04, 0x0000);
    M.Word(0x06, 0xFFFE); // no error information
    // With ECC the total width is 72 bits against 64 data bits. Empty slots report 0xFFFF for
    // both.
    M.Word(0x08, D.Installed ? (D.Ecc ? 72 : 64) : 0xFFFF);
    M.Word(0x0A, D.Installed ? 64 : 0xFFFF);
    // An empty slot has SizeMiB 0, so its size word is 0. 32 GiB (32768 MiB) does not fit, so it
    // stores 0x7FFF plus the extended size at 0x1C.
    if (D.SizeMiB < 0x7FFF) {
      M.Word(0x0C, static_cast<uint16_t>(D.SizeMiB));
    } else {
      M.Word(0x0C, 0x7FFF);
      M.Dword(0x1C, static_cast<uint32_t>(D.SizeMiB));
    }
    M.Byte(0x0E, 0x09); // DIMM
    M.String(0x10, D.Locator());
    M.String(0x11,
             "NODE " + std::to_string(D.Socket * 2 + (Inv.HomeAgents == 2 && D.Channel >= 2)));
    M.Byte(0x12, D.Installed ? D.MemoryType : 0x02);
    M.Word(0x13, D.Installed ? 0x2080 : 0x0000); // synchronous, registered
    if (D.Installed) {
      M.Word(0x15, D.Speed);
      M.String(0x17, D.Manufacturer);
      M.String(0x18, D.Serial);
      M.String(0x19, D.AssetTag);
      M.String(0x1A, D.PartNumber);
      M.Byte(0x1B, D.Ranks & 0x0F);
      M.Word(0x20, D.ConfiguredSpeed);
      M.Word(0x22, 1200);
      M.Word(0x24, 1200);
      M.Word(0x26, 1200);
    }
    Add(M);
  }
  for (const auto& Bytes : Inv.ExtraRecords) {
    Table->Add(Bytes.data(), Bytes.size(), "board");
  }
  return Table;
}

std::vector<uint8_t> MemoryMapHobData(const BoardInventory& Inv) {
  // The buffer covers the whole HOB so offsets from its start, including HobBytes, index it
  // directly. The 24 header bytes are cut off on return.
  std::vector<uint8_t> Hob(kMemoryMapHobSize, 0);
  const size_t Nodes = 2 * Inv.Sockets();
  for (size_t Node = 0; Node < Nodes; Node++) {
    const size_t Socket = Node / 2;
    const bool Odd = (Node & 1) != 0;
    // One home agent: the even node owns all four channels and the odd node is not used.
    // Two: each node owns two channels, the odd node the socket's channels 2 and 3.
    const bool Enabled = Inv.Processors[Socket].Populated && (Inv.HomeAgents == 2 || !Odd);
    const size_t NodeBlock = kHobNodeStride * Node;
    Hob[NodeBlock + kHobNodeEnabled] = Enabled ? 1 : 0;
    Hob[NodeBlock + kHobChannelLayout] = Inv.HomeAgents == 2 ? 2 : 0;
    if (!Enabled) {
      continue;
    }
    const unsigned Channels = Inv.HomeAgents == 2 ? 2 : 4;
    uint16_t Speed = 0;
    for (unsigned C = 0; C < Channels; C++) {
      // With two home agents the odd node's channels 0 and 1 are the socket's channels 2 and 3.
      const unsigned SocketChannel = Inv.HomeAgents == 2 && Odd ? C + 2 : C;
      const size_t ChannelBlock = NodeBlock + kHobChannelStride * C;
      bool Any = false;
      for (unsigned M = 0; M < Inv.DimmsPerChannel; M++) {
        const DimmSpec& D = Inv.Slots[(Socket * 4 + SocketChannel) * Inv.DimmsPerChannel + M];
        if (!D.Installed) {
          continue;
        }
        Any = true;
        // The node's speed is the highest configured speed among its installed DIMMs. 2133 and
        // 2400 give byte 24, and a node with none gives 0.
        Speed = std::max(Speed, D.ConfiguredSpeed);
        const size_t Entry = ChannelBlock + kHobDimmStride * M;
        Hob[Entry + kHobDimmPresent] = 1;
        // JedecId is stored low byte first.
        Hob[Entry + kHobDimmWord] = static_cast<uint8_t>(D.JedecId);
        Hob[Entry + kHobDimmWord + 1] = static_cast<uint8_t>(D.JedecId >> 8);
      }
      Hob[ChannelBlock + kHobChannelEnabled] = Any ? 1 : 0;
    }
    // The node's memory clock in 100 MT/s units, and its DIMM voltage code (0: 1.2 V).
    Hob[NodeBlock + kHobNodeByte33] = static_cast<uint8_t>(Speed / 100);
    Hob[NodeBlock + kHobNodeByte31] = 0;
  }
  // 0x4B14: every installed DIMM has ECC; 0x4B17: only even nodes are in use.
  bool AllEcc = false;
  // The first loop requires at least one installed DIMM, and the second clears the flag if any
  // installed DIMM lacks ECC. No DIMMs at all gives 0.
  for (const DimmSpec& D : Inv.Slots) {
    if (D.Installed) {
      AllEcc = true;
    }
  }
  for (const DimmSpec& D : Inv.Slots) {
    if (D.Installed && !D.Ecc) {
      AllEcc = false;
    }
  }
  Hob[kHobGlobalByte44] = AllEcc ? 1 : 0;
  Hob[kHobEvenNodesOnly] = Inv.HomeAgents == 2 ? 0 : 1;
  // Overrides are applied last, so they win over computed bytes. When two entries name the same
  // offset, the later one wins.
  for (const auto& [At, Value] : Inv.HobBytes) {
    Hob[At] = Value;
  }
  // What the HOB list stores after the GUID HOB's 24-byte header.
  return std::vector<uint8_t>(Hob.begin() + 24, Hob.end());
}

std::vector<uint8_t> MemoryTopologyBytes(const BoardInventory& Inv) {
  std::vector<uint8_t> Bytes(kTopologySize, 0);
  // The node count is twice the sockets whatever home_agents says. All bytes not set here stay
  // zero.
  Bytes[0] = static_cast<uint8_t>(Inv.Sockets());
  Bytes[1] = static_cast<uint8_t>(2 * Inv.Sockets());
  Bytes[8] = static_cast<uint8_t>(Inv.DimmsPerChannel);
  return Bytes;
}

} // namespace sim
