/*
 * Records the PCIe inventory reports under NetFn 0x36 Cmd 0x0B for either of two enterprise
 * prefixes. Identity records are stored per card, MAC lists per slot and port, and the Q7 presence
 * byte once. Answer checks only minimum lengths and echoes the request's enterprise bytes. Decode
 * gives a byte-by-byte breakdown that also flags non-zero reserved bytes and unexpected sizes.
 * Facts summarises the stored state and Page lists it; no reset clears it.
 */
#include "sim/bmc/inventory_services.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace sim {

namespace {

// These are the sub-command values found in request byte 3.
enum : uint8_t { kIdentity = 0x1D, kMacAddresses = 0x15, kQ7Presence = 0x06 };

// Either three-byte prefix is accepted, so both are routed here.
bool KnownEnterprise(const std::vector<uint8_t>& R) {
  return R.size() >= 3 && ((R[0] == 0xE6 && R[1] == 0x2B && R[2] == 0x00) ||
                           (R[0] == 0x3C && R[1] == 0x5A && R[2] == 0x00));
}

// The attribute lets the compiler check the arguments against the format. Output longer than 255
// characters is cut off.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* Fmt, ...) {
  char T[256];
  va_list Args;
  va_start(Args, Fmt);
  std::vsnprintf(T, sizeof(T), Fmt, Args);
  va_end(Args);
  return T;
}

// Little-endian, as in the DIMM records: bytes 0x34 0x12 give 0x1234.
uint16_t Word(const std::vector<uint8_t>& R, size_t At) {
  return static_cast<uint16_t>(R[At] | R[At + 1] << 8);
}

// A PCI Express link speed code as a rate.
std::string SpeedName(uint8_t Code) {
  switch (Code) {
  case 1:
    return "2.5 GT/s";
  case 2:
    return "5.0 GT/s";
  case 3:
    return "8.0 GT/s";
  case 4:
    return "16.0 GT/s";
  case 5:
    return "32.0 GT/s";
  default:
    return "code " + std::to_string(Code);
  }
}

// Byte 20 of an identity record: tenths of GT/s for the three known rates, else the code itself.
std::string TenthsName(uint8_t Value) {
  // Example: 25 gives "25 (2.5 GT/s)". The value 3 is treated as a speed code and printed with
  // "8.0 GT/s".
  if (Value == 25 || Value == 50 || Value == 80) {
    return Format("%u (%u.%u GT/s)", Value, Value / 10, Value % 10);
  }
  return Format("%u (not a rate in tenths: speed code passed on, %s)", Value,
                SpeedName(Value).c_str());
}

std::string MacText(const uint8_t* Mac) {
  return Format("%02x:%02x:%02x:%02x:%02x:%02x", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
}

// Bytes [From, To) when any is not zero, "" when all are.
std::string NonZero(const std::vector<uint8_t>& R, size_t From, size_t To) {
  // Both bounds are clamped to the request size, so a range past the end yields an empty tail
  // instead of reading out of bounds.
  std::vector<uint8_t> Tail(R.begin() + std::min(From, R.size()),
                            R.begin() + std::min(To, R.size()));
  for (uint8_t B : Tail) {
    if (B != 0) {
      return HexBytes(Tail);
    }
  }
  return "";
}

// Q7 slots in the order of the presence byte's bits.
const char* const kQ7Ports[3] = {"00:03.0", "80:02.0", "80:03.0"};

std::string SlotName(const PcieInventory::Card& C) {
  // Onboard cards are labelled with a word instead of a slot number, both on the page and in the
  // table key.
  return C.Onboard() ? "onboard" : std::to_string(C.Slot);
}

} // namespace

std::string PcieInventory::Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const {
  if (NetFn != 0x36 || Cmd != 0x0B || R.size() < 4 || !KnownEnterprise(R)) {
    return "";
  }
  switch (R[3]) {
  case kIdentity:
    return "pcie_identity";
  case kMacAddresses:
    return "mac_addresses";
  case kQ7Presence:
    return "q7_presence";
  default:
    return "";
  }
}

// The parser reads bytes up to 21; Answer and Decode require 22 bytes first.
PcieInventory::Card PcieInventory::ParseCard(const std::vector<uint8_t>& R) {
  Card C;
  C.Index = R[5];
  C.Slot = Word(R, 6);
  C.VendorId = Word(R, 8);
  C.DeviceId = Word(R, 10);
  C.SubsystemVendorId = Word(R, 12);
  C.SubsystemId = Word(R, 14);
  C.Secondary = R[16];
  C.Subordinate = R[17];
  C.LinkWidth = R[18];
  C.LinkSpeed = R[19];
  C.MaxSpeed = R[20];
  C.MaxSpeedCode = R[21];
  return C;
}

BmcReply PcieInventory::Answer(const std::string& Name, const std::vector<uint8_t>& R) {
  BmcReply Reply;
  // A MAC report needs its count byte plus eight bytes per port; a count of 3 needs at least 29
  // bytes. Every kind accepts extra trailing bytes.
  const bool Fits = Name == "pcie_identity"   ? R.size() >= 22
                    : Name == "mac_addresses" ? R.size() >= 5 && R.size() >= 5 + 8 * size_t{R[4]}
                                              : R.size() >= 5;
  if (!Fits) {
    Reply.CompletionCode = 0xC7; // request data length invalid
    return Reply;
  }
  if (Name == "pcie_identity") {
    const Card C = ParseCard(R);
    // False sorts before true, so onboard cards list first, then by slot and secondary bus. A new
    // record with the same key replaces the old one.
    Cards[{!C.Onboard(), C.Slot, C.Secondary}] = C;
  } else if (Name == "mac_addresses") {
    for (size_t K = 0; K < R[4]; K++) {
      // Each 8-byte record holds a port number, a slot and six MAC bytes. Keying by (slot, port)
      // means a repeated report overwrites rather than adds.
      const uint8_t* Record = &R[5 + 8 * K];
      Port P;
      P.Number = Record[0];
      P.Slot = Record[1];
      std::copy(Record + 2, Record + 8, P.Mac.begin());
      Ports[{P.Slot, P.Number}] = P;
    }
  } else {
    Q7Presence = R[4];
  }
  // Echoing the request's prefix answers either enterprise with its own bytes.
  Reply.Data = {R[0], R[1], R[2]};
  return Reply;
}

std::string PcieInventory::Decode(const std::string& Name, const std::vector<uint8_t>& R) const {
  const std::string Enterprise = Format("enterprise %02X %02X %02X", R[0], R[1], R[2]);
  if (Name == "pcie_identity") {
    if (R.size() < 22) {
      return "OEM PCIe identity (sub-command 0x1D): short request of " + std::to_string(R.size()) +
             " bytes";
    }
    const Card C = ParseCard(R);
    std::string Out =
        Format("OEM PCIe identity (sub-command 0x1D), %zu bytes, ", R.size()) + Enterprise + "\n";
    Out += Format("[5] index %u (%s)\n", C.Index, C.Onboard() ? "onboard I350" : "add-in card");
    Out += Format("[6..7] slot number %u\n", C.Slot);
    Out += Format("[8..11] vendor %04X, device %04X\n", C.VendorId, C.DeviceId);
    Out += Format("[12..15] subsystem vendor %04X, subsystem %04X\n", C.SubsystemVendorId,
                  C.SubsystemId);
    Out += Format("[16..17] root port's secondary bus %02X, subordinate bus %02X\n", C.Secondary,
                  C.Subordinate);
    Out += Format("[18..19] link x%u at %s\n", C.LinkWidth, SpeedName(C.LinkSpeed).c_str());
    Out += "[20] max link speed " + TenthsName(C.MaxSpeed) + "\n";
    Out += Format("[21] max link speed code %u (%s)\n", C.MaxSpeedCode,
                  SpeedName(C.MaxSpeedCode).c_str());
    // Byte 4 and everything from byte 22 onward are expected to be zero; any non-zero bytes are
    // shown in hex.
    const std::string Reserved = NonZero(R, 4, 5);
    const std::string Tail = NonZero(R, 22, R.size());
    Out += std::string(Reserved.empty() ? "[4] 0" : "[4] not zero: " + Reserved) + ", " +
           (Tail.empty() ? "[22..] zero" : "[22..] not zero: " + Tail);
    // Answer stores records of 22 bytes or more, but only 52 bytes is the expected full size, so
    // any other length is noted.
    if (R.size() != 52) {
      Out += Format("\nrecord of %zu bytes, 52 expected", R.size());
    }
    return Out;
  }
  if (Name == "mac_addresses") {
    if (R.size() < 5 || R.size() < 5 + 8 * size_t{R[4]}) {
      return "OEM MAC addresses (sub-command 0x15): request too short for its port count";
    }
    std::string Out = Format("OEM MAC addresses (sub-command 0x15), %zu bytes, ", R.size()) +
                      Enterprise + Format(", [4] %u ports", R[4]);
    for (size_t K = 0; K < R[4]; K++) {
      const size_t At = 5 + 8 * K;
      Out += Format("\n[%zu..%zu] port %u, slot %u: %s", At, At + 7, R[At], R[At + 1],
                    MacText(&R[At + 2]).c_str());
    }
    // End is the first byte after the last port record. The expected 141 bytes equal 5 + 8 × 17, a
    // count of 17.
    const size_t End = 5 + 8 * size_t{R[4]};
    const std::string Tail = NonZero(R, End, R.size());
    Out +=
        Tail.empty() ? Format("\n[%zu..] zero", End) : Format("\n[%zu..] not zero: ", End) + Tail;
    if (R.size() != 141) {
      Out += Format("\nreport of %zu bytes, 141 expected", R.size());
    }
    return Out;
  }
  if (R.size() < 5) {
    return "OEM Q7 presence (sub-command 0x06): short request";
  }
  std::string Out =
      "OEM Q7 presence (sub-command 0x06), " + Enterprise + Format(": [4] 0x%02X\n", R[4]);
  for (unsigned Slot = 0; Slot < 3; Slot++) {
    // Each of the low three bits marks one slot, in kQ7Ports order.
    Out += Format("%sslot %u (root port %s): %s", Slot ? "; " : "", Slot + 1, kQ7Ports[Slot],
                  (R[4] >> Slot) & 1 ? "Q7 card" : "none");
  }
  // Only bits 0 to 2 name slots, so any higher bit is reported separately.
  if ((R[4] & 0xF8) != 0) {
    Out += "; bits 7..3 not zero";
  }
  if (R.size() > 5) {
    Out += Format("\n[5] %02X", R[5]);
  }
  return Out;
}

std::string PcieInventory::DecodeAnswer(const std::string&, const std::vector<uint8_t>& A) const {
  if (A.size() < 3) {
    return A.size() == 1 ? "one-byte reply" : "";
  }
  return Format("enterprise %02X %02X %02X", A[0], A[1], A[2]);
}

std::vector<std::string> PcieInventory::Facts() const {
  // Facts is empty only when no kind of report has arrived.
  if (Cards.empty() && Ports.empty() && !Q7Presence) {
    return {};
  }
  std::string Q7 = Q7Presence ? Format("Q7 presence 0x%02X", *Q7Presence) : "no Q7 report";
  return {Format("PCIe inventory: %zu cards, %zu network ports, ", Cards.size(), Ports.size()) +
          Q7 + " (listed below)"};
}

std::string PcieInventory::Page() const {
  std::ostringstream Out;
  Out << "PCIe devices\n";
  if (Cards.empty()) {
    Out << "  (none reported)\n";
  } else {
    Out << "  Slot     Index  Vendor:Device  Subsystem  Buses  Link  Speed      Max speed\n";
    for (const auto& [Key, C] : Cards) {
      Out << Format("  %-8s %-6u %04X:%04X      %04X:%04X  %02X-%02X  x%-4u %-10s %s\n",
                    SlotName(C).c_str(), C.Index, C.VendorId, C.DeviceId, C.SubsystemVendorId,
                    C.SubsystemId, C.Secondary, C.Subordinate, C.LinkWidth,
                    SpeedName(C.LinkSpeed).c_str(), SpeedName(C.MaxSpeedCode).c_str());
    }
  }
  Out << "Network ports\n";
  if (Ports.empty()) {
    Out << "  (none reported)\n";
  } else {
    Out << "  Slot     Port  MAC address\n";
    for (const auto& [Key, P] : Ports) {
      // Port slot 0 is shown as onboard.
      Out << Format("  %-8s %-5u %s\n", P.Slot == 0 ? "onboard" : std::to_string(P.Slot).c_str(),
                    P.Number, MacText(P.Mac.data()).c_str());
    }
  }
  Out << "Q7 switch cards\n";
  if (!Q7Presence) {
    Out << "  (not reported)\n";
  } else {
    for (unsigned Slot = 0; Slot < 3; Slot++) {
      Out << Format("  slot %u (root port %s)  %s\n", Slot + 1, kQ7Ports[Slot],
                    (*Q7Presence >> Slot) & 1 ? "Q7 card present" : "empty");
    }
  }
  return Out.str();
}

} // namespace sim
