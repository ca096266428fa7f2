/*
 * Renders a text report from an SMBIOS table, setting its processor and DIMM findings beside what
 * the BMC was told. It walks type 4, 17, 39 and 9 records in table order and reads fields at fixed
 * offsets and strings through StringAt. Every line is formatted by a printf-style helper. Lists
 * with no records print "(none)", except processors and DIMMs.
 */
#include "sim/smbios/inventory_summary.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace sim {

namespace {

// The attribute lets the compiler check arguments against the format. Output past 255 characters
// is cut off by the fixed buffer.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* Fmt, ...) {
  char T[256];
  va_list Args;
  va_start(Args, Fmt);
  std::vsnprintf(T, sizeof(T), Fmt, Args);
  va_end(Args);
  return T;
}

std::string DimmSize(const SmbiosTable::Record& R) {
  uint32_t MiB = R.Word(0x0C);
  // 0x7FFF means the real size is the dword at 0x1C. Bit 15 set means KiB units. For example,
  // 0x2000 gives "8 GiB", 1536 gives "1536 MiB", and 0x8200 gives "512 KiB".
  if (MiB == 0x7FFF) {
    MiB = R.Word(0x1C) | static_cast<uint32_t>(R.Word(0x1E)) << 16;
  } else if ((MiB & 0x8000) != 0) {
    return std::to_string(MiB & 0x7FFF) + " KiB";
  }
  return MiB % 1024 == 0 ? std::to_string(MiB / 1024) + " GiB" : std::to_string(MiB) + " MiB";
}

std::string Width(uint8_t Code) {
  static const char* const Names[] = {"x1", "x2", "x4", "x8", "x12", "x16", "x32"};
  // Codes 0x08 to 0x0E map to x1 through x32, and anything else prints as its hex code.
  return Code >= 0x08 && Code <= 0x0E ? Names[Code - 0x08] : Format("code 0x%02X", Code);
}

} // namespace

std::string InventorySummary(const SmbiosTable& Table, const CpuDimmInventory& Bmc) {
  std::ostringstream Out;
  Out << "Processors (SMBIOS type 4; BMC record by number):\n";
  unsigned Populated = 0;
  for (const auto* R : Table.OfType(4)) {
    // Bit 0x40 marks a populated socket. Empty sockets don't advance the BMC number, so with CPU0
    // empty, CPU1 is looked up as processor 0.
    if ((R->Byte(0x18) & 0x40) == 0) {
      Out << Format("  %-6s empty\n", R->StringAt(0x04).c_str());
      continue;
    }
    const bool Told = Bmc.Processors.count(static_cast<uint8_t>(Populated++)) != 0;
    Out << Format("  %-6s %s, %u MHz, %u cores, %u threads; BMC %s\n", R->StringAt(0x04).c_str(),
                  R->StringAt(0x10).c_str(), R->Word(0x16), R->Byte(0x23), R->Byte(0x25),
                  Told ? "has it" : "not told");
  }
  unsigned Installed = 0, Slots = 0;
  std::ostringstream Dimms;
  for (const auto* R : Table.OfType(17)) {
    Slots++;
    // A size word of 0 counts as an empty slot, which adds to Slots only.
    if (R->Word(0x0C) == 0) {
      continue;
    }
    Installed++;
    Dimms << Format("  %-13s %-7s %-20s %u MT/s\n", R->StringAt(0x10).c_str(), DimmSize(*R).c_str(),
                    R->StringAt(0x1A).c_str(), R->Word(0x15));
  }
  // The installed count and the BMC's DIMM record count are shown side by side without matching
  // records.
  Out << Format("DIMMs (SMBIOS type 17): %u installed in %u slots; the BMC holds %zu DIMM "
                "records\n",
                Installed, Slots, Bmc.Dimms.size())
      << Dimms.str();
  Out << "Power supplies (SMBIOS type 39):\n";
  const auto Supplies = Table.OfType(39);
  if (Supplies.empty()) {
    Out << "  (none)\n";
  }
  for (const auto* R : Supplies) {
    const uint16_t Power = R->Word(0x0C);
    Out << Format("  %s: %s %s, serial \"%s\", asset \"%s\", %s\n", R->StringAt(0x05).c_str(),
                  R->StringAt(0x07).c_str(), R->StringAt(0x0A).c_str(), R->StringAt(0x08).c_str(),
                  R->StringAt(0x09).c_str(),
                  Power == 0x8000 ? "max power unknown" : Format("%u W", Power).c_str());
  }
  Out << "Slots (SMBIOS type 9):\n";
  const auto SlotRecords = Table.OfType(9);
  if (SlotRecords.empty()) {
    Out << "  (none)\n";
  }
  for (const auto* R : SlotRecords) {
    Out << Format("  %-18s type 0x%02X, %s, %s, bus %02X\n", R->StringAt(0x04).c_str(),
                  R->Byte(0x05), Width(R->Byte(0x06)).c_str(),
                  R->Byte(0x07) == 4   ? "in use"
                  : R->Byte(0x07) == 3 ? "available"
                                       : "usage ?",
                  R->Byte(0x0F));
  }
  return Out.str();
}

} // namespace sim
