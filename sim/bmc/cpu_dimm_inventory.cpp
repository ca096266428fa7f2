/*
 * Stores the processor and DIMM records the firmware sends and renders them. Name accepts only the
 * one enterprise prefix and sub-commands 0x04 and 0x05. Answer checks the exact record length,
 * parses the record at fixed byte offsets and keeps it in a map keyed by processor number or DIMM
 * slot. Decode reuses the same parsers for the transcript, and Facts and Page read the maps.
 */
#include "sim/bmc/cpu_dimm_inventory.h"

#include <cstdio>
#include <sstream>

namespace sim {

namespace {

// Little-endian: bytes 0x10 0x27 give 0x2710 = 10000. The caller must keep At + 1 within the
// request.
uint16_t Word(const std::vector<uint8_t>& R, size_t At) {
  return static_cast<uint16_t>(R[At] | R[At + 1] << 8);
}

// At most Size bytes are read, stopping at the first zero, so an unterminated field takes all Size
// bytes.
std::string Text(const std::vector<uint8_t>& R, size_t At, size_t Size) {
  std::string Out;
  for (size_t I = At; I < At + Size && R[I] != 0; I++) {
    Out += static_cast<char>(R[I]);
  }
  return Out;
}

// Type 17 Size: MiB, or KiB with bit 15 set; the extended size is in MiB.
std::string SizeText(uint32_t Size) {
  // Example: 0x8200 has bit 15 set and gives 512 KiB. The value 16384 gives "16 GiB", and 1536
  // gives "1536 MiB" because it is not a multiple of 1024. Any value above 0xFFFF is read as MiB.
  if (Size == 0) {
    return "none";
  }
  if (Size <= 0xFFFF && (Size & 0x8000) != 0) {
    return std::to_string(Size & 0x7FFF) + " KiB";
  }
  return Size % 1024 == 0 ? std::to_string(Size / 1024) + " GiB" : std::to_string(Size) + " MiB";
}

} // namespace

std::string CpuDimmInventory::Name(uint8_t NetFn, uint8_t Cmd,
                                   const std::vector<uint8_t>& R) const {
  if (NetFn != 0x36 || Cmd != 0x0B || R.size() < 4 || R[0] != 0xE6 || R[1] != 0x2B ||
      R[2] != 0x00) {
    return "";
  }
  return R[3] == 0x04 ? "processor_record" : R[3] == 0x05 ? "dimm_record" : "";
}

CpuDimmInventory::Processor CpuDimmInventory::ParseProcessor(const std::vector<uint8_t>& R) {
  Processor P;
  // The parser reads bytes up to 85 and does no bounds checks; Answer and Decode confirm the
  // 97-byte length before calling it.
  P.Number = R[5];
  P.Version = Text(R, 7, 64);
  P.Characteristics = Word(R, 73);
  P.SpeedMHz = Word(R, 75);
  for (int I = 0; I < 3; I++) {
    P.CacheSizes[I] = Word(R, 77 + 2 * I);
  }
  P.Cores = R[83];
  P.CoresEnabled = R[84];
  P.Threads = R[85];
  return P;
}

CpuDimmInventory::Dimm CpuDimmInventory::ParseDimm(const std::vector<uint8_t>& R) {
  Dimm D;
  // The parser reads bytes up to 44; callers confirm the 54-byte length first.
  D.Socket = R[5];
  D.Slot = R[6];
  D.Channel = R[7];
  D.Index = R[8];
  D.PartNumber = Text(R, 10, 20);
  D.MemoryType = R[30];
  D.Attributes = R[32];
  D.VendorWord = Word(R, 34);
  // The low word at byte 36 and the high word at byte 38 form one 32-bit size.
  D.Size = Word(R, 36) | static_cast<uint32_t>(Word(R, 38)) << 16;
  D.ConfiguredSpeed = Word(R, 40);
  D.Speed = Word(R, 42);
  D.Ecc = R[44];
  return D;
}

BmcReply CpuDimmInventory::Answer(const std::string& Name, const std::vector<uint8_t>& R) {
  // Any other length is rejected and nothing is stored.
  const size_t Want = Name == "processor_record" ? 97 : 54;
  if (R.size() != Want) {
    return BmcReply{true, 0xC7, {}}; // request data length invalid
  }
  if (Name == "processor_record") {
    Processor P = ParseProcessor(R);
    // A later record with the same number replaces the earlier one.
    Processors[P.Number] = P;
  } else {
    Dimm D = ParseDimm(R);
    Dimms[D.Slot] = D;
  }
  // The reply is always the fixed three enterprise bytes with no further data.
  return BmcReply{true, 0, {0xE6, 0x2B, 0x00}};
}

std::string CpuDimmInventory::Decode(const std::string& Name, const std::vector<uint8_t>& R) const {
  char T[200];
  if (Name == "processor_record") {
    if (R.size() != 97) {
      return "OEM processor record (sub-command 0x04) of " + std::to_string(R.size()) +
             " bytes, 97 expected";
    }
    const Processor P = ParseProcessor(R);
    std::snprintf(T, sizeof(T),
                  "OEM processor record (sub-command 0x04): processor %u \"%s\", %u MHz, "
                  "caches %u/%u/%u KiB, %u cores (%u enabled), %u threads",
                  P.Number, P.Version.c_str(), P.SpeedMHz, P.CacheSizes[0], P.CacheSizes[1],
                  P.CacheSizes[2], P.Cores, P.CoresEnabled, P.Threads);
    return T;
  }
  if (R.size() != 54) {
    return "OEM DIMM record (sub-command 0x05) of " + std::to_string(R.size()) +
           " bytes, 54 expected";
  }
  const Dimm D = ParseDimm(R);
  std::snprintf(T, sizeof(T),
                "OEM DIMM record (sub-command 0x05): socket %u channel %u DIMM %u (slot %u), "
                "\"%s\", %s, %u MT/s",
                D.Socket, D.Channel, D.Index, D.Slot, D.PartNumber.c_str(),
                SizeText(D.Size).c_str(), D.Speed);
  return T;
}

std::vector<std::string> CpuDimmInventory::Facts() const {
  if (Processors.empty() && Dimms.empty()) {
    return {};
  }
  return {std::to_string(Processors.size()) + " processors and " + std::to_string(Dimms.size()) +
          " DIMMs (listed below)"};
}

std::string CpuDimmInventory::Page() const {
  std::ostringstream Out;
  char T[200];
  Out << "Processors\n";
  if (Processors.empty()) {
    Out << "  (none reported)\n";
  }
  for (const auto& [Number, P] : Processors) {
    std::snprintf(T, sizeof(T),
                  "  CPU%u  %-48s %5u MHz  %2u/%2u cores  %2u threads  "
                  "caches %u/%u/%u KiB\n",
                  Number, P.Version.c_str(), P.SpeedMHz, P.CoresEnabled, P.Cores, P.Threads,
                  P.CacheSizes[0], P.CacheSizes[1], P.CacheSizes[2]);
    Out << T;
  }
  Out << "Memory\n";
  if (Dimms.empty()) {
    Out << "  (none reported)\n";
  } else {
    Out << "  Slot  Socket  Channel  DIMM  Part number          Size      Speed      ECC\n";
  }
  for (const auto& [Slot, D] : Dimms) {
    // Channel numbers print as letters (0 gives 'A') and DIMM indexes print one-based. The maps
    // iterate in key order, so rows are sorted by slot.
    std::snprintf(T, sizeof(T), "  %-5u %-7u %-8c %-5u %-20s %-9s %4u MT/s  %s\n", Slot, D.Socket,
                  'A' + D.Channel, D.Index + 1, D.PartNumber.c_str(), SizeText(D.Size).c_str(),
                  D.Speed, D.Ecc ? "yes" : "no");
    Out << T;
  }
  return Out.str();
}

} // namespace sim
