/*
 * Models DIMM memory for the addresses a memory test touches: it claims those addresses on the
 * machine and forwards each access to the machine's plain memory. ParseDramFaults reads the
 * board's fault description. The constructor installs read and write hooks that count accesses,
 * redirect addresses through Effective when two address lines are shorted, and force a stuck bit
 * on reads. The write hook also records each written word's first value, so UnrestoredWords and
 * WordsWritten can report on it later. Faults apply only where the rank decode lands on the rank
 * in Where.
 */
#include "sim/smm/dram_model.h"

#include <stdexcept>
#include <string>

#include "sim/board/board_format.h"

namespace sim {

std::string DramFaults::Describe() const {
  std::string Where_ = "socket " + std::to_string(Where.Socket) + " home agent " +
                       std::to_string(Where.HomeAgent) + " channel " +
                       std::to_string(Where.Channel) + " rank " + std::to_string(Where.Rank);
  std::string Out;
  if (StuckBit) {
    Out += "data bit " + std::to_string(*StuckBit) + " stuck at " + (StuckAtOne ? "1" : "0");
  }
  if (ShortedLines) {
    Out += std::string(Out.empty() ? "" : ", ") + "address lines " +
           std::to_string(ShortedLines->first) + " and " + std::to_string(ShortedLines->second) +
           " shorted (wired-" + (WiredOr ? "OR" : "AND") + ")";
  }
  return Out.empty() ? "no faults" : Out + " on " + Where_;
}

DramFaults ParseDramFaults(const nlohmann::json& Board) {
  DramFaults F;
  if (!Board.contains("memory_faults")) {
    return F;
  }
  const nlohmann::json& J = Board["memory_faults"];
  CheckKeys(J, {"rank", "stuck_bit", "shorted_lines"}, "memory_faults");
  // Without "rank", the faults sit on socket 0, home agent 0, channel 0, rank 0. The bounds accept
  // sockets 0-3, home agents 0-1, channels 0-3 and ranks 0-15.
  const auto Rank = J.value("rank", std::vector<unsigned>{0, 0, 0, 0});
  if (Rank.size() != 4 || Rank[0] > 3 || Rank[1] > 1 || Rank[2] > 3 || Rank[3] > 15) {
    throw std::runtime_error("memory_faults: rank is [socket, home agent, channel, rank]");
  }
  F.Where = {static_cast<uint8_t>(Rank[0]), static_cast<uint8_t>(Rank[1]),
             static_cast<uint8_t>(Rank[2]), static_cast<uint8_t>(Rank[3])};
  if (J.contains("stuck_bit")) {
    CheckKeys(J["stuck_bit"], {"bit", "value"}, "memory_faults.stuck_bit");
    F.StuckBit = J["stuck_bit"].at("bit").get<unsigned>();
    // A missing "value" means the bit is stuck at 0.
    F.StuckAtOne = J["stuck_bit"].value("value", 0) != 0;
    if (*F.StuckBit > 63) {
      throw std::runtime_error("memory_faults: stuck_bit.bit must be 0 to 63");
    }
  }
  if (J.contains("shorted_lines")) {
    CheckKeys(J["shorted_lines"], {"lines", "kind"}, "memory_faults.shorted_lines");
    const auto Lines = J["shorted_lines"].at("lines").get<std::vector<unsigned>>();
    // The kind defaults to wired-AND. The two lines must differ and each must lie in 0 to 57.
    const std::string Kind = J["shorted_lines"].value("kind", "and");
    if (Lines.size() != 2 || Lines[0] == Lines[1] || Lines[0] > 57 || Lines[1] > 57 ||
        (Kind != "and" && Kind != "or")) {
      throw std::runtime_error(
          "memory_faults: shorted_lines is {\"lines\": [a, b], \"kind\": \"and\"|\"or\"}");
    }
    F.ShortedLines = {Lines[0], Lines[1]};
    F.WiredOr = Kind == "or";
  }
  return F;
}

DramModel::DramModel(Machine& M, RankDecode Decode, DramFaults Faults,
                     std::vector<std::pair<uint64_t, uint64_t>> Exclude)
    : Machine_(M), Decode_(std::move(Decode)), Faults_(std::move(Faults)) {
  // Exclude holds (base, size) pairs. The test Address - Base < Size checks the half-open range
  // without overflowing Base + Size.
  auto Claims = [this, Exclude](uint64_t Address) {
    for (const auto& [Base, Size] : Exclude) {
      if (Address >= Base && Address - Base < Size) {
        return false;
      }
    }
    return Decode_.ToRank(Address).has_value();
  };
  auto Read = [this](uint64_t Address, uint8_t Width) -> uint64_t {
    Accesses++;
    // CR0 bit 30 is CD, so an access made while it is clear counts as cached.
    if ((Machine_.Cr0 & (1ULL << 30)) == 0) {
      CachedAccesses++;
    }
    // The value comes from the effective address, while the stuck bit is checked against the rank
    // of the address as issued.
    uint64_t Value = Machine_.ReadMemory(Effective(Address), Width);
    const auto At = Decode_.ToRank(Address);
    if (Faults_.StuckBit && At && At->first == Faults_.Where) {
      // StuckBit numbers the bits of the 8-byte word, and this line moves it into the accessed
      // bytes. Example: bit 13, read as one byte at Address & 7 == 1, is bit 5 of the result. An
      // access that starts above the bit or ends before it is left alone.
      const unsigned Bit = *Faults_.StuckBit - 8 * static_cast<unsigned>(Address & 7);
      if (*Faults_.StuckBit >= 8 * (Address & 7) && Bit < 8U * Width) {
        Value = Faults_.StuckAtOne ? Value | (1ULL << Bit) : Value & ~(1ULL << Bit);
      }
    }
    return Value;
  };
  auto Write = [this](uint64_t Address, uint8_t Width, uint64_t Value) {
    Accesses++;
    if ((Machine_.Cr0 & (1ULL << 30)) == 0) {
      CachedAccesses++;
    }
    const uint64_t Target = Effective(Address);
    const uint64_t Word = Target & ~7ULL;
    // Only the first write to a word records its earlier value, so Before_ keeps the value from
    // before the test touched it. The word is keyed by the redirected target, not by the address
    // issued.
    if (Before_.find(Word) == Before_.end()) {
      Before_[Word] = Machine_.ReadMemory(Word, 8);
    }
    Machine_.WriteMemory(Target, Width, Value);
  };
  // Claims decides for each address, so the whole 64-bit range is registered and only rank-backed,
  // non-excluded addresses are taken.
  M.MapMmio(0, ~0ULL, Read, Write, Claims);
}

uint64_t DramModel::Effective(uint64_t Address) const {
  if (!Faults_.ShortedLines) {
    return Address;
  }
  const auto At = Decode_.ToRank(Address);
  if (!At || !(At->first == Faults_.Where)) {
    return Address;
  }
  const auto [A, B] = *Faults_.ShortedLines;
  const uint64_t Offset = At->second;
  const bool BitA = (Offset >> A) & 1, BitB = (Offset >> B) & 1;
  const bool Both = Faults_.WiredOr ? (BitA || BitB) : (BitA && BitB);
  uint64_t Seen = Offset & ~((1ULL << A) | (1ULL << B));
  if (Both) {
    Seen |= (1ULL << A) | (1ULL << B);
  }
  // An offset whose two lines already match the combined value is not redirected.
  if (Seen == Offset) {
    return Address;
  }
  const uint64_t Target = Decode_.ToSystem(At->first, Seen);
  // A ToSystem result of ~0 leaves the address unchanged.
  return Target == ~0ULL ? Address : Target | (Address & 7);
}

std::vector<uint64_t> DramModel::UnrestoredWords() const {
  std::vector<uint64_t> Out;
  for (const auto& [Word, Value] : Before_) {
    // Compares the current word with the value it held before its first write.
    if (Machine_.ReadMemory(Word, 8) != Value) {
      Out.push_back(Word);
    }
  }
  return Out;
}

std::vector<uint64_t> DramModel::WordsWritten() const {
  std::vector<uint64_t> Out;
  for (const auto& [Word, Value] : Before_) {
    Out.push_back(Word);
  }
  return Out;
}

} // namespace sim
