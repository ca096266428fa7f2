/*
 * Turns the board's "slots" list into the IIO configuration byte image. Each slot's "bb:dd.f"
 * address is parsed into a socket (bus 00 or 80) and a place in kPorts, which give the port index.
 * The slot number and lane count fall back to the matching "pci" port. The port's mark, slot
 * number, lane count, device/function entry and wide-slot byte are then written into the image.
 * Byte 0x1E is checked last, because slot 7's short flag and port 20's mark share it.
 */
#include "sim/platform/iio_data.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "sim/board/board_format.h"

namespace sim {

namespace {

using nlohmann::json;

// A socket's IIO ports in index order: DMI 0.0, then 1.0-1.1, 2.0-2.3, 3.0-3.3.
const struct {
  unsigned Device, Function;
} kPorts[11] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2},
                {2, 3}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};

const json* FindPciPort(const json& Board, const std::string& At) {
  if (!Board.contains("pci") || !Board["pci"].contains("ports")) {
    return nullptr;
  }
  for (const auto& P : Board["pci"]["ports"]) {
    if (P.value("at", "") == At) {
      return &P;
    }
  }
  return nullptr;
}

} // namespace

std::optional<IioData> ReadIioData(const json& Board) {
  if (!Board.contains("slots")) {
    return std::nullopt;
  }
  IioData Data;
  Data.Bytes.assign(kIioDataSize, 0);
  auto& D = Data.Bytes;
  bool Slot7Short = false;
  bool HaveSlot7 = false;
  bool Port20Listed = false;
  for (const auto& S : Board["slots"]) {
    CheckKeys(S, {"at", "slot", "lanes", "wide", "short"}, "slots");
    IioSlot Slot;
    Slot.At = S.at("at").get<std::string>();
    unsigned Bus, Device, Function;
    char Tail;
    // Exactly three conversions means there is no trailing character: "80:03.2" gives bus 0x80,
    // device 3 and function 2, while "80:03.2x" converts four and is refused.
    if (std::sscanf(Slot.At.c_str(), "%x:%x.%x%c", &Bus, &Device, &Function, &Tail) != 3 ||
        (Bus != 0x00 && Bus != 0x80)) {
      throw std::runtime_error("slot at \"" + Slot.At + "\": an IIO root port on bus 00 or 80");
    }
    // Index stays 11 when no kPorts entry matches; device 3, function 2 matches index 9.
    unsigned Index = 11;
    for (unsigned I = 0; I < 11; I++) {
      if (kPorts[I].Device == Device && kPorts[I].Function == Function) {
        Index = I;
      }
    }
    if (Index == 11) {
      throw std::runtime_error("slot at \"" + Slot.At +
                               "\": not an IIO port (0.0, 1.0-1.1, 2.0-2.3, 3.0-3.3)");
    }
    // The second socket's ports follow the first socket's, so 80:03.2 is 11 + 9 = port 20.
    Slot.Port = (Bus == 0x80 ? 11 : 0) + Index;
    // The slot number and lane count the PCI topology gives the root port, unless the slot says.
    const json* Pci = FindPciPort(Board, Slot.At);
    json Fallback = json::object();
    const json& Port = Pci != nullptr ? *Pci : Fallback;
    // A key given in the slot wins; otherwise the pci port's value is used, else slot 0 and 16
    // lanes.
    Slot.SlotId = static_cast<uint16_t>(S.value("slot", Port.value("slot", 0u)));
    const unsigned MaxWidth = Port.value("max_link", json::object()).value("width", 16u);
    Slot.Lanes = static_cast<uint8_t>(S.value("lanes", MaxWidth));
    Slot.Wide = S.value("wide", false);
    Slot.Short = S.value("short", false);
    if (Slot.Wide && Slot.SlotId != 2 && Slot.SlotId != 5 && Slot.SlotId != 7) {
      throw std::runtime_error("slot " + std::to_string(Slot.SlotId) +
                               ": only slots 2, 5 and 7 have a wide-slot configuration byte");
    }
    if (Slot.Short && Slot.SlotId != 7) {
      throw std::runtime_error("slot " + std::to_string(Slot.SlotId) +
                               ": only slot 7 has a short flag");
    }
    HaveSlot7 = HaveSlot7 || Slot.SlotId == 7;
    Slot7Short = Slot7Short || Slot.Short;
    Port20Listed = Port20Listed || Slot.Port == 20;

    // Port marks start at 0x0A, so port 20's mark lands on 0x1E.
    D[0x0A + Slot.Port] = 1;
    // The slot number is stored low byte first, in a two-byte field for each port.
    D[0x36 + 2 * Slot.Port] = static_cast<uint8_t>(Slot.SlotId);
    D[0x37 + 2 * Slot.Port] = static_cast<uint8_t>(Slot.SlotId >> 8);
    D[0xFC4 + Slot.Port] = Slot.Lanes;
    // One device/function entry serves ports p and p + 11: both sockets' ports sit at the same
    // device and function.
    const size_t Entry = 0xF04 + 8 * Index;
    D[Entry] = static_cast<uint8_t>(Device);
    D[Entry + 1] = static_cast<uint8_t>(Function);
    if (Slot.Wide) {
      const size_t Config = Slot.SlotId == 2 ? 0xEE8 : Slot.SlotId == 5 ? 0xEE9 : 0xEEA;
      D[Config] = Slot.SlotId == 7 ? 0x0C : 0x04;
    }
    Data.Slots.push_back(Slot);
  }
  // Byte 0x1E is both slot 7's short flag and port 20's (80:03.2) slot mark.
  if (Slot7Short && !Port20Listed) {
    throw std::runtime_error("slot 7 short: its flag is the slot mark of port 20 (80:03.2), so a "
                             "slot at 80:03.2 must be listed too");
  }
  // A listed port 20 sets byte 0x1E anyway through its mark, so slot 7, when present, must say it
  // is short.
  if (Port20Listed && HaveSlot7 && !Slot7Short) {
    throw std::runtime_error("a slot at 80:03.2 marks port 20 in byte 0x1E, which also makes "
                             "slot 7 short: give slot 7 \"short\": true");
  }
  if (Slot7Short) {
    D[0x1E] = 1;
  }
  return Data;
}

} // namespace sim
