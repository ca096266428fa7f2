// DIMM memory behind the memory controllers, for the addresses a memory test touches: plain
// memory of the machine, seen through the rank decode so that faults can sit on one rank.
//
// Faults ("memory_faults" in a board file; see boards/README.md):
//   - a stuck data bit: every word of the rank reads with that bit at 0 or 1;
//   - two shorted address lines of the rank: the DRAM sees both lines at the AND (or the OR) of
//     the two, so an access through one line lands on the address where both have that value.
//
// The model also keeps what a test of the memory must not do: accesses made with the caches on,
// and every word it wrote, with the value it held before, so that unrestored words are found.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/machine.h"

namespace sim {

struct RankLocation {
  uint8_t Socket = 0, HomeAgent = 0, Channel = 0, Rank = 0;
  bool operator==(const RankLocation&) const = default;
};

// The memory controllers' decode, both ways; ToRank gives nothing for an address no rank holds.
struct RankDecode {
  std::function<std::optional<std::pair<RankLocation, uint64_t>>(uint64_t)> ToRank;
  std::function<uint64_t(const RankLocation&, uint64_t)> ToSystem;
};

struct DramFaults {
  RankLocation Where;
  std::optional<unsigned> StuckBit;
  bool StuckAtOne = false;
  std::optional<std::pair<unsigned, unsigned>> ShortedLines;
  bool WiredOr = false; // false: wired-AND
  bool Any() const { return StuckBit.has_value() || ShortedLines.has_value(); }
  std::string Describe() const;
};

// The board's "memory_faults" (none without the key). Throws on a malformed entry.
DramFaults ParseDramFaults(const nlohmann::json& Board);

class DramModel {
public:
  // Claims every address the decode places on a rank, except the ranges in Exclude.
  DramModel(Machine& TheMachine, RankDecode Decode, DramFaults Faults,
            std::vector<std::pair<uint64_t, uint64_t>> Exclude);

  uint64_t Accesses = 0;
  uint64_t CachedAccesses = 0; // made while CR0.CD was clear
  // System addresses of words written that do not hold their earlier value any more.
  std::vector<uint64_t> UnrestoredWords() const;
  // System addresses (after any short) of the words written, in address order.
  std::vector<uint64_t> WordsWritten() const;

private:
  uint64_t Effective(uint64_t Address) const;
  Machine& Machine_;
  RankDecode Decode_;
  DramFaults Faults_;
  std::map<uint64_t, uint64_t> Before_;
};

} // namespace sim
