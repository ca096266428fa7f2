/*
 * Maps the board's SMRAM ranges into this process at their own addresses and runs a first-fit pool
 * over the first range. BoardSmramRanges checks the board's list before the Smram constructor maps
 * each range with one extra page on either side. Unmap releases exactly the ranges that Ranges_
 * still lists, so a constructor that fails part way trims Ranges_ before calling it. Pool_ maps
 * each block's address to its size and owner in address order; Allocate walks it to find gaps and
 * PoolReport sums it per owner.
 */
#include "sim/smm/smram.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "sim/board/board_format.h"
#include "sim/uncore/memory_layout.h"

namespace sim {

namespace {
constexpr uint64_t kPage = 4096;
constexpr uint64_t kFill = 0xAF; // fresh pool, as the DXE core fills it
} // namespace

std::vector<SmramRange> BoardSmramRanges(const nlohmann::json& Board) {
  if (!Board.contains("smram")) {
    return {{0x7F000000ULL, 8ULL << 20}};
  }
  std::vector<SmramRange> Out;
  for (const auto& J : Board["smram"]) {
    CheckKeys(J, {"base", "size"}, "smram");
    SmramRange R{ParseSize(J.at("base")), ParseSize(J.at("size"))};
    if (R.Size == 0 || R.Base % kPage != 0 || R.Size % kPage != 0 || R.Base < kPage ||
        R.Base + R.Size < R.Base) {
      throw std::runtime_error("smram: a range must be non-empty, 4 KiB aligned and not wrap");
    }
    for (const auto& Other : Out) {
      // Each range is widened by a page at both ends before the overlap test, so ranges that touch
      // are rejected: one ending at 0x2000 and another starting at 0x2000 give 0x2000 < 0x3000 on
      // both sides.
      if (R.Base < Other.Base + Other.Size + kPage && Other.Base < R.Base + R.Size + kPage) {
        throw std::runtime_error("smram: ranges overlap or touch");
      }
    }
    Out.push_back(R);
  }
  return Out;
}

Smram::Smram(std::vector<SmramRange> Ranges) : Ranges_(std::move(Ranges)) {
  for (size_t I = 0; I < Ranges_.size(); I++) {
    const SmramRange& R = Ranges_[I];
    // The mapping starts one page below Base and spans Size plus two pages. MAP_FIXED_NOREPLACE
    // makes the kernel refuse to replace an existing mapping rather than overwrite it, and the
    // address check below catches any placement other than the wanted one.
    void* Want = reinterpret_cast<void*>(R.Base - kPage);
    void* Got = mmap(Want, R.Size + 2 * kPage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (Got != Want) {
      if (Got != MAP_FAILED) {
        munmap(Got, R.Size + 2 * kPage);
      }
      Ranges_.resize(I);
      Unmap();
      char T[128];
      std::snprintf(T, sizeof(T), "SMRAM range 0x%llX (+0x%llX) cannot be mapped at its address",
                    static_cast<unsigned long long>(R.Base),
                    static_cast<unsigned long long>(R.Size));
      throw std::runtime_error(T);
    }
  }
}

Smram::~Smram() {
  Unmap();
}

void Smram::Unmap() {
  for (const SmramRange& R : Ranges_) {
    munmap(reinterpret_cast<void*>(R.Base - kPage), R.Size + 2 * kPage);
  }
  Ranges_.clear();
}

bool Smram::Overlaps(uint64_t Address, uint64_t Length) const {
  for (const SmramRange& R : Ranges_) {
    if (Length != 0 && Address < R.Base + R.Size && R.Base < Address + Length) {
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> Smram::Snapshot() const {
  std::vector<uint8_t> Out;
  for (const SmramRange& R : Ranges_) {
    const auto* Bytes = reinterpret_cast<const uint8_t*>(R.Base);
    Out.insert(Out.end(), Bytes, Bytes + R.Size);
  }
  return Out;
}

void* Smram::Allocate(uint64_t Size, const std::string& Owner) {
  if (Ranges_.empty()) {
    return nullptr;
  }
  const SmramRange& R = Ranges_.front();
  // Rounds the request up to a multiple of 16; for example, Size 20 gives 35 & ~15 = 32.
  const uint64_t Want = (Size == 0 ? 1 : Size + 15) & ~15ULL;
  uint64_t At = R.Base;
  // First fit over blocks in address order: the loop stops at the first gap between At and the
  // next block that holds Want bytes. Otherwise At moves to that block's 16-aligned end, so a
  // 20-byte block at Base moves At to Base + 32.
  for (const auto& [Address, B] : Pool_) {
    if (Address - At >= Want) {
      break;
    }
    At = (Address + B.Size + 15) & ~15ULL;
  }
  // The space after the last block is checked against the end of the first range; Pool_ is left
  // unchanged when the request does not fit.
  if (At + Want > R.Base + R.Size) {
    return nullptr;
  }
  Pool_[At] = Block{Size, Owner};
  // Only the requested Size is filled, not the rounded slot.
  std::memset(reinterpret_cast<void*>(At), kFill, Size);
  return reinterpret_cast<void*>(At);
}

bool Smram::Free(void* Buffer) {
  // Only an address that Allocate returned matches a key. The freed bytes stay in SMRAM unchanged.
  return Pool_.erase(reinterpret_cast<uint64_t>(Buffer)) != 0;
}

std::vector<std::string> Smram::PoolReport() const {
  // std::map keeps owners sorted, so the report lines come out in owner order.
  std::map<std::string, std::pair<size_t, uint64_t>> PerOwner;
  for (const auto& [Address, B] : Pool_) {
    PerOwner[B.Owner].first++;
    PerOwner[B.Owner].second += B.Size;
  }
  std::vector<std::string> Out;
  for (const auto& [Owner, C] : PerOwner) {
    Out.push_back(Owner + ": " + std::to_string(C.first) + " blocks, " + std::to_string(C.second) +
                  " bytes");
  }
  return Out;
}

} // namespace sim
