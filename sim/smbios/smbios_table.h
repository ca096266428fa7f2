// The platform's SMBIOS table: structures with handles, in the order they were added, and the
// table as `dmidecode --from-dump` reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class SmbiosTable {
public:
  struct Record {
    uint16_t Handle = 0;
    std::string Producer;       // "board" or the module that added it
    std::vector<uint8_t> Bytes; // formatted area and string set, closing zeros included
    uint8_t Type() const { return Bytes[0]; }
    uint8_t Length() const { return Bytes[1]; }
    // Field bytes of the formatted area; 0 beyond it.
    uint8_t Byte(size_t Offset) const { return Offset < Length() ? Bytes[Offset] : 0; }
    uint16_t Word(size_t Offset) const {
      return static_cast<uint16_t>(Byte(Offset) | Byte(Offset + 1) << 8);
    }
    // String Number (from 1) of the set, "" for 0 or a number beyond the set.
    std::string String(uint8_t Number) const;
    std::string StringAt(size_t Offset) const { return String(Byte(Offset)); }
  };

  // The size of the structure at Data (formatted area and string set up to its closing zero) when
  // it is well formed within Available bytes: Length of at least 4 and a closed string set.
  static std::optional<size_t> StructureSize(const uint8_t* Data, size_t Available);

  // Adds a copy of a well-formed structure with a handle of its own (the next after the highest
  // one given), which is also written into the copy. Throws std::invalid_argument otherwise.
  uint16_t Add(const uint8_t* Data, size_t Available, const std::string& Producer);

  const std::vector<Record>& Records() const { return Records_; }
  std::vector<const Record*> OfType(uint8_t Type) const;

  // SMBIOS 3.0 64-bit entry point at offset 0 with the table address 0x20, the structures and an
  // end-of-table structure from offset 0x20: the form `dmidecode --from-dump` reads.
  std::vector<uint8_t> Dump() const;

private:
  std::vector<Record> Records_;
  uint16_t NextHandle_ = 0;
};

} // namespace sim
