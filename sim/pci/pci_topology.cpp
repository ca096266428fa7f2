/*
 * Builds the simulated PCI hierarchy from the board description's "pci" object and registers it
 * with the Machine. BuildPciTopology places host bridges on root buses 0x00 and 0x80 and sorts the
 * root ports by location. A Builder then places each port and its card depth first, handing out
 * secondary bus numbers per socket the way enumeration would. Every function goes through Add,
 * which rejects duplicates and records the function in the listing, the result map, Placed_ and
 * the machine. Each memory BAR gets an MMIO mapping that answers only while the function decodes
 * it, and multi-function flags are set last.
 */
#include "sim/pci/pci_topology.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "sim/board/board_format.h"

namespace sim {

using nlohmann::json;

// --- one function ---

uint64_t PciDeviceFunction::Bar0Address() const {
  // BAR registers are read from Bytes, so the address is whatever firmware last wrote through the
  // write mask.
  auto Dword = [this](uint16_t At) {
    return static_cast<uint32_t>(Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16 |
                                 static_cast<uint32_t>(Bytes[At + 3]) << 24);
  };
  // The low flag bits are masked off: 2 for an I/O BAR, 4 for memory. A 64-bit BAR takes its upper
  // half from the register at 0x14.
  uint64_t Address = Dword(0x10) & (Bar0.Io ? ~0x3U : ~0xFU);
  if (Bar0.Is64) {
    Address |= static_cast<uint64_t>(Dword(0x14)) << 32;
  }
  return Address;
}

bool PciDeviceFunction::DecodesMemory(uint64_t Address) const {
  // Decoding needs a memory BAR with a size, the memory space enable bit (bit 1 of Command) and a
  // nonzero base. A base of 0 counts as unassigned.
  if (Bar0.Io || Bar0.Size == 0 || (Bytes[0x04] & 0x02) == 0) {
    return false;
  }
  const uint64_t Base = Bar0Address();
  return Base != 0 && Address >= Base && Address - Base < Bar0.Size;
}

uint64_t PciDeviceFunction::ReadRegister(uint64_t Offset, uint8_t Width) const {
  uint64_t Value = 0;
  for (uint8_t I = 0; I < Width; I++) {
    const uint64_t At = Offset + I;
    // Registers is a sparse map of aligned dwords, and absent ones read 0. Bytes are gathered one
    // by one, so an unaligned access can span two dwords. For example, offset 0x5402 at width 4
    // reads bytes 2 and 3 of 0x5400 and bytes 0 and 1 of 0x5404.
    auto It = Registers.find(At & ~3ULL);
    const uint32_t Dword = It == Registers.end() ? 0 : It->second;
    Value |= static_cast<uint64_t>((Dword >> (8 * (At & 3))) & 0xFF) << (8 * I);
  }
  return Value;
}

void PciDeviceFunction::WriteRegister(uint64_t Offset, uint8_t Width, uint64_t Value) {
  for (uint8_t I = 0; I < Width; I++) {
    const uint64_t At = Offset + I;
    // Writing creates the dword if it is absent and replaces only the addressed byte.
    uint32_t& Dword = Registers[At & ~3ULL];
    const unsigned Shift = 8 * (At & 3);
    Dword =
        (Dword & ~(0xFFU << Shift)) | (static_cast<uint32_t>((Value >> (8 * I)) & 0xFF) << Shift);
  }
}

// --- building from the board ---

namespace {

uint64_t Number(const json& Value, const std::string& What) {
  try {
    // JSON integers are taken as they are. Strings go through stoull with base 0, so "0x40", "64"
    // and the octal "0100" all give 64.
    if (Value.is_number_unsigned() || Value.is_number_integer()) {
      return Value.get<uint64_t>();
    }
    const std::string Text = Value.get<std::string>();
    size_t Used = 0;
    const uint64_t N = std::stoull(Text, &Used, 0);
    // Trailing text such as "0x40h" is rejected. Every failure, including a value that is neither
    // an integer nor a string, becomes one error that names What.
    if (Used != Text.size()) {
      throw std::invalid_argument(Text);
    }
    return N;
  } catch (const std::exception&) {
    throw std::runtime_error(What + ": " + Value.dump() + " is not a number");
  }
}

// "512K", "8M", "4G" or a number.
uint64_t Size(const json& Value, const std::string& What) {
  if (Value.is_string()) {
    std::string Text = Value.get<std::string>();
    uint64_t Scale = 1;
    if (!Text.empty()) {
      // Only uppercase K, M and G are suffixes. "512K" gives 512 << 10 = 524288, while "512k"
      // fails in Number.
      switch (Text.back()) {
      case 'K':
        Scale = 1ULL << 10;
        break;
      case 'M':
        Scale = 1ULL << 20;
        break;
      case 'G':
        Scale = 1ULL << 30;
        break;
      default:
        break;
      }
      if (Scale != 1) {
        Text.pop_back();
      }
    }
    return Number(json(Text), What) * Scale;
  }
  return Number(Value, What);
}

// "8086:10fb" -> {0x8086, 0x10FB}.
std::pair<uint16_t, uint16_t> IdPair(const json& Value, const std::string& What) {
  const std::string Text = Value.get<std::string>();
  unsigned A = 0, B = 0;
  char Tail = 0;
  // %c catches any text after the second number, which makes the count 3 and rejects the value. An
  // ID above 0xFFFF is rejected too.
  if (std::sscanf(Text.c_str(), "%x:%x%c", &A, &B, &Tail) != 2 || A > 0xFFFF || B > 0xFFFF) {
    throw std::runtime_error(What + ": \"" + Text + "\" is not vvvv:dddd");
  }
  return {static_cast<uint16_t>(A), static_cast<uint16_t>(B)};
}

struct Location {
  unsigned Bus, Device, Function;
};
Location ParseLocation(const std::string& Text) {
  Location L{};
  char Tail = 0;
  // All three fields are hex, so "00:1c.4" is bus 0, device 0x1C, function 4.
  if (std::sscanf(Text.c_str(), "%x:%x.%x%c", &L.Bus, &L.Device, &L.Function, &Tail) != 3 ||
      L.Bus > 0xFF || L.Device > 0x1F || L.Function > 7) {
    throw std::runtime_error("\"" + Text + "\" is not a PCI location bb:dd.f");
  }
  return L;
}
std::string LocationText(unsigned Bus, unsigned Device, unsigned Function) {
  char T[16];
  // Produces the form ParseLocation reads, which also serves as the key of Result.Functions.
  std::snprintf(T, sizeof(T), "%02x:%02x.%x", Bus, Device, Function);
  return T;
}

// Where each socket's enumeration places BARs: 32-bit memory below the local APIC range,
// 64-bit prefetchable memory high above 4 GB, I/O ports in the socket's range.
struct Windows {
  // Mmio32, Mmio64 and Io are the next free addresses and move up as BARs are placed. Mmio32End
  // and IoEnd are the last usable addresses, inclusive, and the 64-bit window has no limit.
  uint64_t Mmio32, Mmio32End, Mmio64, Io, IoEnd;
};

// Receive-address registers of the network controllers the simulator knows: the first holds
// MAC bytes 0..3, the second bytes 4..5 and the address-valid bit.
struct MacRegisters {
  uint64_t Low, High;
};
// Returns false for any other vendor or device, and Out is then left unchanged.
bool KnownMacRegisters(uint16_t VendorId, uint16_t DeviceId, MacRegisters& Out) {
  if (VendorId != 0x8086) {
    return false;
  }
  switch (DeviceId) {
  case 0x1521: // I350
  case 0x1533: // I210
  case 0x10C9: // 82576
    Out = {0x5400, 0x5404};
    return true;
  case 0x10FB: // 82599
  case 0x154D:
  case 0x1528: // X540
    Out = {0xA200, 0xA204};
    return true;
  case 0x1572: // XL710 / X710
  case 0x1583:
  case 0x1584:
    Out = {0x1E2120, 0x1E2140};
    return true;
  default:
    return false;
  }
}

// "a0:36:9f:12:34:56" -> 48-bit value, first byte most significant.
uint64_t ParseMac(const json& Value, const std::string& What) {
  const std::string Text = Value.get<std::string>();
  unsigned B[6];
  char Tail = 0;
  if (std::sscanf(Text.c_str(), "%x:%x:%x:%x:%x:%x%c", &B[0], &B[1], &B[2], &B[3], &B[4], &B[5],
                  &Tail) != 6) {
    throw std::runtime_error(What + ": \"" + Text + "\" is not a MAC address");
  }
  uint64_t Mac = 0;
  for (unsigned Byte : B) {
    if (Byte > 0xFF) {
      throw std::runtime_error(What + ": \"" + Text + "\" is not a MAC address");
    }
    // Bytes are shifted in first to last, so "a0:36:9f:12:34:56" gives 0xA0369F123456. A field
    // above 0xFF, such as "100", is rejected.
    Mac = Mac << 8 | Byte;
  }
  return Mac;
}

class Builder {
public:
  Builder(Machine& M) : M_(M) {}

  void HostBridge(unsigned Bus) {
    auto F = std::make_shared<PciDeviceFunction>(0x8086, 0x6F00);
    F->Set8(0x0B, 0x06); // host bridge
    // Device 0, function 0 of the root bus is taken here, so a port placed there fails in Add.
    Add(Bus, 0, 0, F, "host bridge");
  }

  void Port(const json& P, unsigned& NextBus) {
    const Location At = ParseLocation(P.at("at").get<std::string>());
    CheckKeys(P,
              {"at", "id", "slot", "link", "max_link", "capability", "capabilities_pointer",
               "slot_capabilities", "secondary", "subordinate", "card"},
              "pci port " + P["at"].get<std::string>());
    const std::string Where = "port " + LocationText(At.Bus, At.Device, At.Function);
    // Device 0x1C selects the PCH defaults: x4, speed code 2 and the capability at 0x40. The
    // processor's ports default to x16, code 3 and 0x90.
    const bool Pch = At.Device == 0x1C;
    uint16_t Vendor = 0x8086, Device = DefaultPortId(At);
    if (P.contains("id")) {
      std::tie(Vendor, Device) = IdPair(P["id"], Where);
    }
    auto F = std::make_shared<PciDeviceFunction>(Vendor, Device);
    BridgeHeader(*F, At.Bus);
    F->Set16(0x04, 0x0007);

    const json Card = P.value("card", json());
    const bool Present = !Card.is_null();
    const json MaxLink = P.value("max_link", json::object());
    CheckKeys(MaxLink, {"width", "speed"}, Where + " max_link");
    const unsigned MaxWidth = MaxLink.value("width", Pch ? 4u : 16u);
    const unsigned MaxSpeed = MaxLink.value("speed", Pch ? 2u : 3u);
    const json Link = P.value("link", json::object());
    CheckKeys(Link, {"width", "speed"}, Where + " link");
    // An empty slot defaults to width 0 and speed code 1. A filled one defaults to its maximum
    // link.
    const unsigned Width = Link.value("width", Present ? MaxWidth : 0u);
    const unsigned Speed = Link.value("speed", Present ? MaxSpeed : 1u);
    // The limits are the widths of the register fields written below: 6 bits for width, 4 for
    // speed, and 13 for the slot number, which goes into bits 31:19 of slot capabilities.
    if (MaxWidth > 0x3F || Width > 0x3F || MaxSpeed > 0xF || Speed > 0xF) {
      throw std::runtime_error(Where + ": link width above 63 or speed code above 15");
    }
    const uint64_t Slot = Number(P.value("slot", json(0)), Where + " slot");
    if (Slot > 0x1FFF) {
      throw std::runtime_error(Where + ": slot number above 8191");
    }
    const unsigned Capability = static_cast<unsigned>(
        Number(P.value("capability", json(Pch ? 0x40 : 0x90)), Where + " capability"));
    // The top offset, 0xC4, keeps every field written below, up to Capability + 0x1B = 0xDF,
    // inside the first 256 bytes.
    if (Capability < 0x40 || Capability > 0xC4 || Capability % 4 != 0) {
      throw std::runtime_error(Where + ": capability offset must be a dword from 0x40 to 0xC4");
    }
    // The list is written first so that "capabilities_pointer" below can override the pointer it
    // sets at 0x34.
    CapabilityList(*F, Capability, Pch);
    F->Set16(Capability + 0x02, 0x0142); // version 2, root port, slot implemented
    F->Set32(Capability + 0x04, 0x00008001);
    // Link capabilities carry the maximum speed in bits 3:0, the width in bits 9:4 and Function +
    // 1 in the top byte. Link status at +0x12 carries the current speed and width the same way,
    // with 0x2000 set only when a card is present.
    F->Set32(Capability + 0x0C, MaxSpeed | MaxWidth << 4 | 0x00100000U | (At.Function + 1U) << 24);
    F->Set16(Capability + 0x12,
             static_cast<uint16_t>(Speed | Width << 4 | 0x1000 | (Present ? 0x2000 : 0)));
    F->Set32(Capability + 0x14,
             static_cast<uint32_t>(Number(P.value("slot_capabilities", json(Slot << 19)),
                                          Where + " slot_capabilities")));
    F->Set16(Capability + 0x1A, Present ? 0x0040 : 0x0000); // presence detect state
    if (P.contains("capabilities_pointer")) {
      F->Set8(0x34, static_cast<uint8_t>(Number(P["capabilities_pointer"], Where)));
    }

    // Bus numbers: what enumeration assigned, unless the board says what the port reads.
    unsigned Secondary = NextBus;
    if (P.contains("secondary")) {
      Secondary = static_cast<unsigned>(Number(P["secondary"], Where + " secondary"));
      if (Secondary > 0xFF) {
        throw std::runtime_error(Where + ": secondary bus above 0xFF");
      }
    }
    // A secondary bus of 0xFF, or one not above the port's own bus, routes nothing. The card is
    // then not placed and the subordinate equals the secondary.
    const bool Routed = Secondary != 0xFF && Secondary > At.Bus;
    unsigned Subordinate = Secondary;
    if (Routed) {
      // Next counts past every bus taken behind the port. With NextBus 1 and a card holding one
      // bridge, the card sits on bus 1 and its bridge takes bus 2. Next then ends at 3 and the
      // subordinate is 2.
      unsigned Next = Secondary + 1;
      if (Present) {
        PlaceDevice(Card, Secondary, 0, Next, Socket(At.Bus), Where);
      }
      Subordinate = Next - 1;
      // max keeps NextBus from moving back when the board gives a secondary below it.
      NextBus = std::max(NextBus, Next);
    }
    F->Set8(0x19, static_cast<uint8_t>(Secondary));
    // A board-given subordinate changes only what the register reads, not the numbering of later
    // ports.
    F->Set8(0x1A, static_cast<uint8_t>(
                      Number(P.value("subordinate", json(Subordinate)), Where + " subordinate")));
    char T[96];
    // The listing shows the bus registers as they were finally written.
    std::snprintf(T, sizeof(T),
                  "root port, slot %u, buses %02x-%02x, link x%u code %u of x%u code %u",
                  static_cast<unsigned>(Slot), F->Bytes[0x19], F->Bytes[0x1A], Width, Speed,
                  MaxWidth, MaxSpeed);
    Add(At.Bus, At.Device, At.Function, F, T);
  }

  // Marks every function of a device that has more than one as part of a multi-function device.
  void MarkMultiFunction() {
    // Counted over all placed functions, host bridges included, so this must run after the last
    // Add.
    std::map<std::pair<unsigned, unsigned>, int> Count;
    for (const auto& [Key, F] : Placed_) {
      Count[{std::get<0>(Key), std::get<1>(Key)}]++;
    }
    for (const auto& [Key, F] : Placed_) {
      if (Count[{std::get<0>(Key), std::get<1>(Key)}] > 1) {
        // Sets bit 7 of the header type byte at 0x0E.
        F->Bytes[0x0E] |= 0x80;
      }
    }
  }

  PciTopology Result;

private:
  // Root buses 0x80 and above belong to socket 1, lower ones to socket 0.
  static unsigned Socket(unsigned RootBus) { return RootBus >= 0x80 ? 1 : 0; }

  static uint16_t DefaultPortId(const Location& At) {
    if (At.Device == 0x1C) {
      // PCH ports take every second ID from 0x8D10, by function. Processor ports add the function
      // to a base chosen by device, so device 3 function 2 gives 0x6F0A.
      return static_cast<uint16_t>(0x8D10 + 2 * At.Function);
    }
    // Processor root ports 1a, 1b, 2a..2d, 3a..3d.
    const uint16_t First = At.Device == 1 ? 0x6F02 : At.Device == 2 ? 0x6F04 : 0x6F08;
    return static_cast<uint16_t>(First + At.Function);
  }

  static void BridgeHeader(PciDeviceFunction& F, unsigned Bus) {
    F.Set8(0x0B, 0x06); // bridge
    F.Set8(0x0A, 0x04); // PCI-to-PCI
    F.Set8(0x0E, 0x01);
    F.Set8(0x18, static_cast<uint8_t>(Bus));
    // The primary, secondary and subordinate bus bytes (0x18 to 0x1A) are writable so firmware can
    // renumber the bridge. Header type 0x01 at 0x0E marks a bridge header.
    F.Writable(0x18, 3);
  }

  // The root port's capability list, ending in or passing through its PCI Express capability:
  // the layouts of the platform's PCH and processor root ports, else the capability alone.
  static void CapabilityList(PciDeviceFunction& F, unsigned Pcie, bool Pch) {
    F.Set16(0x06, 0x0010); // capability list present
    struct Cap {
      unsigned At, Id;
    };
    std::vector<Cap> Caps;
    // Only the platform's default offsets get the full layout. Any other offset from the board
    // gets a list holding just the PCI Express capability.
    if (Pch && Pcie == 0x40) {
      Caps = {{0x40, 0x10}, {0x80, 0x05}, {0x90, 0x0D}, {0xA0, 0x01}};
    } else if (!Pch && Pcie == 0x90) {
      Caps = {{0x40, 0x0D}, {0x60, 0x05}, {0x90, 0x10}, {0xE0, 0x01}};
    } else {
      Caps = {{Pcie, 0x10}};
    }
    F.Set8(0x34, static_cast<uint8_t>(Caps.front().At));
    // Each entry's next pointer is the following entry's offset, and the last one's is 0, which
    // ends the list.
    for (size_t I = 0; I < Caps.size(); I++) {
      F.Set8(static_cast<uint16_t>(Caps[I].At), static_cast<uint8_t>(Caps[I].Id));
      F.Set8(static_cast<uint16_t>(Caps[I].At + 1),
             static_cast<uint8_t>(I + 1 < Caps.size() ? Caps[I + 1].At : 0));
    }
  }

  // A device (its functions, and what sits behind its bridges) at Bus, Device.
  void PlaceDevice(const json& D, unsigned Bus, unsigned DefaultDevice, unsigned& NextBus,
                   unsigned SocketIndex, const std::string& Above) {
    const unsigned Device =
        static_cast<unsigned>(Number(D.value("device", json(DefaultDevice)), Above + " device"));
    if (Device > 0x1F) {
      throw std::runtime_error(Above + ": device number above 31");
    }
    CheckKeys(D, {"device", "name", "functions"}, Above + " device");
    const json Functions = D.at("functions");
    unsigned Index = 0;
    for (const json& Fn : Functions) {
      CheckKeys(Fn,
                {"id", "subsystem", "function", "count", "class", "revision", "command", "bar0",
                 "mac", "registers", "behind"},
                Above + " function");
      // "count" places that many consecutive functions from one entry. The function number
      // defaults to the one after the previous entry's last, so entries of count 2 and 1 take
      // functions 0-1 and 2.
      const unsigned Count = static_cast<unsigned>(Fn.value("count", 1));
      const unsigned First =
          static_cast<unsigned>(Number(Fn.value("function", json(Index)), Above + " function"));
      for (unsigned Copy = 0; Copy < Count; Copy++) {
        const unsigned Function = First + Copy;
        if (Function > 7) {
          throw std::runtime_error(Above + ": function number above 7");
        }
        // Copy tells the copies apart so that each one's MAC and given BAR base can be offset.
        PlaceFunction(Fn, Bus, Device, Function, Copy, NextBus, SocketIndex,
                      D.value("name", std::string()));
      }
      Index = First + Count;
    }
  }

  void PlaceFunction(const json& Fn, unsigned Bus, unsigned Device, unsigned Function,
                     unsigned Copy, unsigned& NextBus, unsigned SocketIndex,
                     const std::string& Name) {
    const std::string Where = "function " + LocationText(Bus, Device, Function);
    const auto [Vendor, DeviceId] = IdPair(Fn.at("id"), Where);
    auto F = std::make_shared<PciDeviceFunction>(Vendor, DeviceId);
    // A function with "behind" is a bridge, and its "subsystem", "bar0", "mac" and "registers" are
    // not read. BridgeHeader below also overwrites the subclass and base class bytes of its class.
    const bool Bridge = Fn.contains("behind");
    const uint32_t Class = static_cast<uint32_t>(
        Number(Fn.value("class", json(Bridge ? "0x060400" : "0x020000")), Where + " class"));
    F->Set8(0x08, static_cast<uint8_t>(Number(Fn.value("revision", json(1)), Where)));
    // The class is three bytes: programming interface at 0x09, subclass at 0x0A, base class at
    // 0x0B. The default string "0x020000" goes through Number like a board value.
    F->Set8(0x09, static_cast<uint8_t>(Class));
    F->Set8(0x0A, static_cast<uint8_t>(Class >> 8));
    F->Set8(0x0B, static_cast<uint8_t>(Class >> 16));
    // Endpoints default to a Command of 0, so their BAR decodes nothing until firmware sets memory
    // space enable. Bridges default to 0x0006.
    F->Set16(0x04, static_cast<uint16_t>(
                       Number(Fn.value("command", json(Bridge ? 0x0006 : 0x0000)), Where)));
    std::string Text = Name.empty() ? "" : Name + ", ";
    char T[160];
    if (Bridge) {
      BridgeHeader(*F, Bus);
      // The bridge takes the next bus before its children are placed. After them, its subordinate
      // is the last bus any of them took.
      const unsigned Secondary = NextBus++;
      for (const json& Child : Fn["behind"]) {
        PlaceDevice(Child, Secondary, 0, NextBus, SocketIndex, Where);
      }
      F->Set8(0x19, static_cast<uint8_t>(Secondary));
      F->Set8(0x1A, static_cast<uint8_t>(NextBus - 1));
      std::snprintf(T, sizeof(T), "bridge, buses %02x-%02x", Secondary, NextBus - 1);
      Text += T;
    } else {
      if (Fn.contains("subsystem")) {
        const auto [SubVendor, SubDevice] = IdPair(Fn["subsystem"], Where + " subsystem");
        F->Set16(0x2C, SubVendor);
        F->Set16(0x2E, SubDevice);
        std::snprintf(T, sizeof(T), "subsystem %04x:%04x", SubVendor, SubDevice);
        Text += T;
      }
      if (Fn.contains("bar0")) {
        Text += (Text.empty() ? "" : ", ") + Bar0(*F, Fn["bar0"], Copy, SocketIndex, Where);
      }
      if (Fn.contains("mac")) {
        MacRegisters Regs{};
        if (!KnownMacRegisters(Vendor, DeviceId, Regs)) {
          throw std::runtime_error(Where + ": no receive-address registers known for this "
                                           "controller; give \"registers\" instead of \"mac\"");
        }
        // Copy is added to the whole 48-bit value, so a copy's address can carry into the higher
        // bytes.
        const uint64_t Mac = ParseMac(Fn["mac"], Where) + Copy;
        uint32_t Low = 0;
        for (int Byte = 0; Byte < 4; Byte++) {
          // The low register holds MAC bytes 0 to 3, with byte 0 in bits 7:0. The high one holds
          // bytes 4 and 5 plus bit 31, so a0:36:9f:12:34:56 gives 0x129F36A0 and 0x80005634.
          Low |= static_cast<uint32_t>((Mac >> (8 * (5 - Byte))) & 0xFF) << (8 * Byte);
        }
        const uint32_t High = static_cast<uint32_t>((Mac >> 8) & 0xFF) |
                              static_cast<uint32_t>(Mac & 0xFF) << 8 | 0x80000000U;
        F->Registers[Regs.Low] = Low;
        F->Registers[Regs.High] = High;
        std::snprintf(
            T, sizeof(T), ", MAC %02x:%02x:%02x:%02x:%02x:%02x",
            static_cast<unsigned>(Mac >> 40) & 0xFF, static_cast<unsigned>(Mac >> 32) & 0xFF,
            static_cast<unsigned>(Mac >> 24) & 0xFF, static_cast<unsigned>(Mac >> 16) & 0xFF,
            static_cast<unsigned>(Mac >> 8) & 0xFF, static_cast<unsigned>(Mac) & 0xFF);
        Text += T;
      }
      // Applied after "mac", so a register given here replaces a MAC value at the same offset.
      // Offsets are strings parsed by Number, such as "0x5400".
      if (Fn.contains("registers")) {
        for (const auto& [Offset, Value] : Fn["registers"].items()) {
          F->Registers[Number(json(Offset), Where + " register")] =
              static_cast<uint32_t>(Number(Value, Where + " register " + Offset));
        }
      }
    }
    Add(Bus, Device, Function, F, Text);
  }

  // BAR0 as enumeration left it, and the memory it decodes.
  // Copy: which of a function's "count" copies this is; a given base moves up by one size for
  // each.
  std::string Bar0(PciDeviceFunction& F, const json& B, unsigned Copy, unsigned SocketIndex,
                   const std::string& Where) {
    PciDeviceFunction::Bar& Bar = F.Bar0;
    CheckKeys(B, {"size", "64bit", "prefetchable", "io", "base"}, Where + " bar0");
    Bar.Io = B.value("io", false);
    // An I/O BAR is never 64-bit or prefetchable, whatever the board says.
    Bar.Is64 = !Bar.Io && B.value("64bit", false);
    Bar.Prefetchable = !Bar.Io && B.value("prefetchable", false);
    Bar.Size = Size(B.at("size"), Where + " bar0 size");
    const uint64_t Minimum = Bar.Io ? 4 : 16;
    // The size must be a power of two: at least 4 for I/O or 16 for memory, at most 2 GB for a
    // 32-bit BAR and 256 for I/O.
    if (Bar.Size < Minimum || (Bar.Size & (Bar.Size - 1)) != 0 ||
        (!Bar.Is64 && Bar.Size > (1ULL << 31)) || (Bar.Io && Bar.Size > 256)) {
      throw std::runtime_error(Where + ": bar0 size must be a power of two the BAR can decode");
    }
    Windows& W = Windows_[SocketIndex];
    if (B.contains("base")) {
      const uint64_t First = Number(B["base"], Where + " bar0 base");
      // A given base of 0 leaves every copy unassigned. Otherwise copies step up by the size, so
      // base 0x90000000, size 0x100000 and copy 2 give 0x90200000.
      Bar.Base = First == 0 ? 0 : First + Copy * Bar.Size;
    } else if (Bar.Io) {
      // Allocation aligns the window's next free address to the size and moves it past the BAR.
      // The I/O and 32-bit windows throw when full, while the 64-bit prefetchable one has no
      // limit. A 64-bit BAR that is not prefetchable takes 32-bit space.
      Bar.Base = Align(W.Io, Bar.Size);
      W.Io = Bar.Base + Bar.Size;
      if (W.Io > W.IoEnd + 1) {
        throw std::runtime_error(Where + ": the socket's I/O window is full");
      }
    } else if (Bar.Is64 && Bar.Prefetchable) {
      Bar.Base = Align(W.Mmio64, Bar.Size);
      W.Mmio64 = Bar.Base + Bar.Size;
    } else {
      Bar.Base = Align(W.Mmio32, Bar.Size);
      W.Mmio32 = Bar.Base + Bar.Size;
      if (W.Mmio32 > W.Mmio32End + 1) {
        throw std::runtime_error(Where + ": the socket's 32-bit memory window is full");
      }
    }
    // Allocated bases are aligned by Align and lie within their windows, so this check acts on
    // board-given bases.
    if (Bar.Base % Bar.Size != 0 || (!Bar.Is64 && Bar.Base > 0xFFFFFFFFULL) ||
        (Bar.Io && Bar.Base > 0xFFFF)) {
      throw std::runtime_error(Where + ": bar0 base is not aligned to its size or out of reach");
    }

    if (Bar.Base != 0) {
      // Ranges are half-open, [Base, End), and are compared only with BARs of the same kind.
      // Unassigned BARs claim nothing.
      for (const auto& [Base, End] : Claimed_[Bar.Io]) {
        if (Bar.Base < End && Base < Bar.Base + Bar.Size) {
          throw std::runtime_error(Where + ": bar0 overlaps another BAR");
        }
      }
      Claimed_[Bar.Io].push_back({Bar.Base, Bar.Base + Bar.Size});
    }

    // Flag bits and the bits sizing can set.
    const uint32_t Flags = Bar.Io ? 0x1 : ((Bar.Is64 ? 0x4 : 0) | (Bar.Prefetchable ? 0x8 : 0));
    F.Set32(0x10, static_cast<uint32_t>(Bar.Base) | Flags);
    // Bits below the size and the flag bits stay read-only, so writing all ones and reading back
    // gives the size. For example, size 0x1000 makes the mask 0xFFFFF000, with bytes 00 F0 FF FF.
    const uint64_t Writable = ~(Bar.Size - 1) & (Bar.Io ? ~0x3ULL : ~0xFULL);
    for (uint16_t Byte = 0; Byte < 4; Byte++) {
      F.WriteMask[0x10 + Byte] = static_cast<uint8_t>(Writable >> (8 * Byte));
    }
    if (Bar.Is64) {
      F.Set32(0x14, static_cast<uint32_t>(Bar.Base >> 32));
      for (uint16_t Byte = 0; Byte < 4; Byte++) {
        F.WriteMask[0x14 + Byte] = static_cast<uint8_t>(Writable >> (32 + 8 * Byte));
      }
    }
    if (!Bar.Io && Bar.Base != 0) {
      // The range the BAR was given. It answers only while the function decodes it; otherwise
      // nobody claims the access and it reads all ones.
      PciDeviceFunction* Fn = &F;
      const uint64_t Base = Bar.Base;
      // The mapping covers the assigned range and has no Claims function. Each access checks the
      // BAR's current value and Command through DecodesMemory, and register offsets are measured
      // from the assigned base.
      M_.MapMmio(
          Base, Bar.Size,
          [Fn, Base](uint64_t Address, uint8_t Width) -> uint64_t {
            if (!Fn->DecodesMemory(Address)) {
              return Width == 8 ? ~0ULL : (1ULL << (8 * Width)) - 1;
            }
            return Fn->ReadRegister(Address - Base, Width);
          },
          [Fn, Base](uint64_t Address, uint8_t Width, uint64_t Value) {
            if (Fn->DecodesMemory(Address)) {
              Fn->WriteRegister(Address - Base, Width, Value);
            }
          });
    }
    char T[96];
    std::snprintf(
        T, sizeof(T), "BAR0 %s %#llx [%s%s size %#llx]", Bar.Io ? "I/O" : "memory",
        static_cast<unsigned long long>(Bar.Base), Bar.Io ? "" : (Bar.Is64 ? "64-bit" : "32-bit"),
        Bar.Prefetchable ? " prefetchable" : "", static_cast<unsigned long long>(Bar.Size));
    return T;
  }

  // To must be a power of two: Align(0x90001000, 0x10000) is 0x90010000.
  static uint64_t Align(uint64_t Value, uint64_t To) { return (Value + To - 1) & ~(To - 1); }

  void Add(unsigned Bus, unsigned Device, unsigned Function, std::shared_ptr<PciDeviceFunction> F,
           const std::string& Text) {
    const std::string Key = LocationText(Bus, Device, Function);
    // A second function at the same location throws instead of replacing the first.
    if (Result.Functions.count(Key) != 0) {
      throw std::runtime_error("two functions at " + Key);
    }
    char T[32];
    // The listing line begins "bb:dd.f vvvv:dddd", with the IDs read back from the new function's
    // configuration space.
    std::snprintf(T, sizeof(T), " %04x:%04x", F->Read(0x00, 2), F->Read(0x02, 2));
    Result.Listing.push_back(Key + T + (Text.empty() ? "" : " " + Text));
    Result.Functions[Key] = F;
    Placed_[{Bus, Device, Function}] = F;
    M_.AddPci(static_cast<uint8_t>(Bus), static_cast<uint8_t>(Device),
              static_cast<uint8_t>(Function), std::move(F));
  }

  Machine& M_;
  // The two sockets' 32-bit and I/O ranges are disjoint, and each socket allocates only from its
  // own.
  Windows Windows_[2] = {{0x90000000ULL, 0xC7FFFFFFULL, 0x380000000000ULL, 0x2000, 0x7FFF},
                         {0xC8000000ULL, 0xFBFFFFFFULL, 0x390000000000ULL, 0x8000, 0xFFFF}};
  std::map<std::tuple<unsigned, unsigned, unsigned>, std::shared_ptr<PciDeviceFunction>> Placed_;
  // Ranges given to BARs so far: memory [0], I/O [1].
  std::vector<std::pair<uint64_t, uint64_t>> Claimed_[2];
};

} // namespace

PciTopology BuildPciTopology(const json& Description, Machine& TheMachine) {
  Builder B(TheMachine);
  // Host bridges are added first, so they take device 0, function 0 of both root buses.
  B.HostBridge(0x00);
  B.HostBridge(0x80);
  // Enumeration walks each root bus in device and function order, depth first.
  CheckKeys(Description, {"ports"}, "pci");
  // Pointers into the board, so that errors keep the values' place in it.
  std::vector<const json*> Ports;
  const json NoPorts = json::array();
  for (const json& P : Description.contains("ports") ? Description["ports"] : NoPorts) {
    Ports.push_back(&P);
  }
  // stable_sort keeps board order for ports at the same location, which Add then rejects as
  // duplicates. A malformed "at" throws from inside the sort.
  std::stable_sort(Ports.begin(), Ports.end(), [](const json* A, const json* B) {
    const Location LA = ParseLocation(A->at("at").get<std::string>());
    const Location LB = ParseLocation(B->at("at").get<std::string>());
    return std::tie(LA.Bus, LA.Device, LA.Function) < std::tie(LB.Bus, LB.Device, LB.Function);
  });
  // Each socket numbers its buses from one past its root bus.
  unsigned NextBus[2] = {0x01, 0x81};
  for (const json* Entry : Ports) {
    const json& P = *Entry;
    const Location At = ParseLocation(P.at("at").get<std::string>());
    if (At.Bus != 0x00 && At.Bus != 0x80) {
      throw std::runtime_error("port " + P["at"].get<std::string>() +
                               ": root ports sit on bus 0x00 or 0x80");
    }
    B.Port(P, NextBus[At.Bus >= 0x80 ? 1 : 0]);
  }
  // Runs last, once every function has been placed.
  B.MarkMultiFunction();
  return std::move(B.Result);
}

} // namespace sim
