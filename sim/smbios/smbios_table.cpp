/*
 * Holds SMBIOS structures in the order they were added, each copied with its string set and given
 * the next handle, and reads fields and strings back from them. StructureSize checks a raw
 * structure before Add keeps it. Dump lays the records, an end-of-table record and an SMBIOS 3.0
 * entry point out as one byte image.
 */
#include "sim/smbios/smbios_table.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

std::string SmbiosTable::Record::String(uint8_t Number) const {
  if (Number == 0) {
    return "";
  }
  // Strings start right after the formatted area. The walk counts them from 1 and stops at the
  // set's closing zero, so a number beyond the set gives "". Example: with strings "A" and "BC",
  // Number 2 skips "A" and its zero and returns "BC".
  size_t At = Length();
  for (uint8_t Index = 1; At < Bytes.size() && Bytes[At] != 0; Index++) {
    size_t End = At;
    while (End < Bytes.size() && Bytes[End] != 0) {
      End++;
    }
    if (Index == Number) {
      return std::string(Bytes.begin() + At, Bytes.begin() + End);
    }
    At = End + 1;
  }
  return "";
}

std::optional<size_t> SmbiosTable::StructureSize(const uint8_t* Data, size_t Available) {
  // Length must cover at least the 4-byte header and lie within Available; otherwise the string
  // scan would start outside the data.
  if (Available < 4 || Data[1] < 4 || Data[1] > Available) {
    return std::nullopt;
  }
  size_t At = Data[1];
  // An empty set is two zero bytes; otherwise strings end with a zero and one more closes the set.
  if (At + 1 < Available && Data[At] == 0 && Data[At + 1] == 0) {
    return At + 2;
  }
  // Scans for the first pair of zero bytes at or after the formatted area. Example: Length 0x1A
  // followed by 'A',0,'B',0,0 finds the pair at 0x1D and gives size 0x1F.
  for (; At + 1 < Available; At++) {
    if (Data[At] == 0 && Data[At + 1] == 0) {
      return At + 2;
    }
  }
  return std::nullopt;
}

uint16_t SmbiosTable::Add(const uint8_t* Data, size_t Available, const std::string& Producer) {
  const auto Size = StructureSize(Data, Available);
  if (!Size) {
    throw std::invalid_argument("malformed SMBIOS structure (length below 4 or string set not "
                                "closed)");
  }
  // Handles run upward from 0 in steps of one, so at most 0xFEFF records are accepted.
  if (NextHandle_ >= 0xFEFF) {
    throw std::invalid_argument("SMBIOS handles exhausted");
  }
  Record R;
  R.Handle = NextHandle_++;
  R.Producer = Producer;
  R.Bytes.assign(Data, Data + *Size);
  // The stored copy carries the assigned handle in header bytes 2 and 3, low byte first, whatever
  // the caller had written there.
  R.Bytes[2] = static_cast<uint8_t>(R.Handle);
  R.Bytes[3] = static_cast<uint8_t>(R.Handle >> 8);
  Records_.push_back(std::move(R));
  return Records_.back().Handle;
}

std::vector<const SmbiosTable::Record*> SmbiosTable::OfType(uint8_t Type) const {
  // These pointers point into Records_ and stay valid only until the next Add, whose push_back may
  // reallocate.
  std::vector<const Record*> Out;
  for (const auto& R : Records_) {
    if (R.Type() == Type) {
      Out.push_back(&R);
    }
  }
  return Out;
}

std::vector<uint8_t> SmbiosTable::Dump() const {
  std::vector<uint8_t> Table;
  for (const auto& R : Records_) {
    Table.insert(Table.end(), R.Bytes.begin(), R.Bytes.end());
  }
  const uint16_t EndHandle = NextHandle_;
  // The end-of-table structure is type 127, length 4, carries the next unused handle and has an
  // empty string set.
  Table.insert(Table.end(), {127, 4, static_cast<uint8_t>(EndHandle),
                             static_cast<uint8_t>(EndHandle >> 8), 0, 0});

  // Entry point, then the table from 0x20.
  std::vector<uint8_t> Out(0x20 + Table.size(), 0);
  std::copy(Table.begin(), Table.end(), Out.begin() + 0x20);
  const char Anchor[] = "_SM3_";
  std::copy(Anchor, Anchor + 5, Out.begin());
  Out[6] = 0x18; // entry point length
  Out[7] = 3;    // SMBIOS 3.0
  Out[8] = 0;
  Out[9] = 0;  // docrev
  Out[10] = 1; // entry point revision
  const uint32_t MaxSize = static_cast<uint32_t>(Table.size());
  for (int I = 0; I < 4; I++) {
    Out[12 + I] = static_cast<uint8_t>(MaxSize >> (8 * I));
  }
  Out[16] = 0x20; // table address: right after the entry point in the dump
  // The checksum byte at offset 5 is still 0 while the 0x18 entry-point bytes are summed. Storing
  // the negated sum therefore makes all 0x18 bytes add to 0 modulo 256.
  uint8_t Sum = 0;
  for (size_t I = 0; I < 0x18; I++) {
    Sum = static_cast<uint8_t>(Sum + Out[I]);
  }
  Out[5] = static_cast<uint8_t>(-Sum);
  return Out;
}

} // namespace sim
