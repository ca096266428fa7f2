// SMRAM of the simulated board. Module code and the simulator share one address space, so the
// board's SMRAM ranges are mapped into this process at their own physical addresses: a pointer
// that a client hands the SMM driver and a system address that the driver tests mean the same
// bytes, and a write into SMRAM by either path changes these bytes. A guard page on each side of
// every range is mapped too, so an access that straddles a range's edge is seen, not a crash.
//
// The SMM pool lives in the first range; its bookkeeping is kept outside SMRAM, so SMRAM holds
// only what SMM code put there.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct SmramRange {
  uint64_t Base = 0;
  uint64_t Size = 0;
};

// The board's "smram" key: [{"base": ..., "size": ...}, ...]; without it one 8 MiB range at
// 0x7F000000 (below 2 GiB, where this process can always place it). Throws on a range that is
// empty, not 4 KiB aligned or overlapping another.
std::vector<SmramRange> BoardSmramRanges(const nlohmann::json& Board);

class Smram {
public:
  // Throws std::runtime_error when a range cannot be placed at its address.
  explicit Smram(std::vector<SmramRange> Ranges);
  ~Smram();
  Smram(const Smram&) = delete;
  Smram& operator=(const Smram&) = delete;

  const std::vector<SmramRange>& Ranges() const { return Ranges_; }
  // True when [Address, Address + Length) shares a byte with a range.
  bool Overlaps(uint64_t Address, uint64_t Length) const;
  // Every range's bytes, one after another.
  std::vector<uint8_t> Snapshot() const;

  // SMM pool: 16-byte aligned blocks from the first range; null when it is full.
  void* Allocate(uint64_t Size, const std::string& Owner);
  bool Free(void* Buffer);
  // "Module: N blocks, M bytes" per owner.
  std::vector<std::string> PoolReport() const;

private:
  struct Block {
    uint64_t Size;
    std::string Owner;
  };
  void Unmap();
  std::vector<SmramRange> Ranges_;
  std::map<uint64_t, Block> Pool_; // by address
};

} // namespace sim
