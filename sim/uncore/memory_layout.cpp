/*
 * Builds the PCI configuration registers of a simulated multi-socket uncore from a memory layout,
 * so that firmware decoding addresses finds SAD, TAD and rank rules that agree with the board's
 * regions. ParseMemoryLayout reads the board's "memory" section. GenerateUncore lays the regions
 * back to back from address 0, hands each channel and rank its share in rising address order, and
 * throws on any layout the registers cannot express. InstallUncore puts the result on a Machine,
 * and LayoutMemoryMap derives matching conventional-memory descriptors from the same regions.
 */
#include "sim/uncore/memory_layout.h"

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#include "sim/board/board_format.h"

namespace sim {

namespace {

constexpr uint64_t kMiB = 1ULL << 20;
constexpr uint64_t kGiB = 1ULL << 30;
constexpr uint64_t kDecodeUnit = 64 * kMiB; // SAD and TAD limits and offsets, rank offsets
// Rank rule limits count in 512 MiB units.
constexpr uint64_t kRankRuleUnit = 512 * kMiB;

std::runtime_error Error(const std::string& What) {
  return std::runtime_error("memory: " + What);
}

std::string Hex(uint64_t Value) {
  char T[24];
  std::snprintf(T, sizeof(T), "0x%llX", static_cast<unsigned long long>(Value));
  return T;
}

bool PowerOfTwo(size_t Value) {
  return Value != 0 && (Value & (Value - 1)) == 0;
}

// Returns the smallest exponent whose power of two is not below Value: 1 gives 0 and 8 gives 3.
// Callers pass powers of two, so the result is exact.
unsigned Log2(size_t Value) {
  unsigned Bits = 0;
  while ((1ULL << Bits) < Value) {
    Bits++;
  }
  return Bits;
}

// Socket bits 0-1 go to bits 0-1, the home agent to bit 2 and socket bit 2 to bit 3, so socket 1
// home agent 1 gives 5.
uint8_t NodeId(unsigned Socket, unsigned HomeAgent) {
  return static_cast<uint8_t>((Socket & 3) | (HomeAgent << 2) | ((Socket & 4) << 1));
}

// One TAD rule of a home agent as the generator lays it out.
struct TadEntry {
  uint32_t Limit = 0;
  unsigned SocketWays = 0, ChannelWays = 0;
  unsigned Targets[4] = {};
  uint32_t Offset[4] = {};  // by channel, 64 MiB units
  uint8_t OffsetHi[4] = {}; // by interleave position
};

using ChannelKey = std::tuple<unsigned, unsigned, unsigned>;

std::string ChannelName(const ChannelKey& K) {
  return "socket " + std::to_string(std::get<0>(K)) + " home agent " +
         std::to_string(std::get<1>(K)) + " channel " + std::to_string(std::get<2>(K));
}

} // namespace

// Plain JSON integers pass through. Strings go through std::stoull with base 0, so a "0x" prefix
// works, and may end in a unit written straight after the digits. "512MiB" gives 536870912, while
// "512 MiB" leaves " MiB" as the unit and throws.
uint64_t ParseSize(const nlohmann::json& Value) {
  if (Value.is_number_unsigned() || Value.is_number_integer()) {
    return Value.get<uint64_t>();
  }
  const std::string Text = Value.get<std::string>();
  size_t End = 0;
  const uint64_t Number = std::stoull(Text, &End, 0);
  const std::string Unit = Text.substr(End);
  if (Unit.empty()) {
    return Number;
  }
  static const std::map<std::string, uint64_t> Units = {
      {"KiB", 1ULL << 10}, {"MiB", kMiB}, {"GiB", kGiB}, {"TiB", 1ULL << 40}};
  auto It = Units.find(Unit);
  if (It == Units.end()) {
    throw Error("size \"" + Text + "\": unit must be KiB, MiB, GiB or TiB");
  }
  return Number * It->second;
}

// The sockets split the 256 buses evenly, and each socket takes the last bus of its share. With 2
// sockets, socket 0 is bus 127 and socket 1 is bus 255; with 1 socket, the bus is 255.
uint8_t MemoryLayout::UncoreBus(unsigned Socket) const {
  const unsigned Share = 256 / Sockets;
  return static_cast<uint8_t>(Share * Socket + Share - 1);
}

UncoreState GenerateUncore(const MemoryLayout& L) {
  if (L.Sockets != 1 && L.Sockets != 2 && L.Sockets != 4) {
    throw Error("sockets must be 1, 2 or 4");
  }
  if (L.HomeAgents != 1 && L.HomeAgents != 2) {
    throw Error("home_agents must be 1 or 2");
  }
  // The low four bits of CPUID leaf 1 EAX are dropped before the compare, so every 0x306Fx value
  // selects the narrower rank fields and the lower rank target shift.
  const uint32_t Signature = L.CpuidEax >> 4;
  const bool Haswell = Signature == 0x306F;
  const uint32_t RankLimitMask = Haswell ? 0x7FF : 0x1FFF;
  const uint32_t RankOffsetMask = Haswell ? 0x3FFF : 0xFFFF;
  const unsigned RankTargetShift = Haswell ? 16 : 20;
  const unsigned Channels = L.ChannelsPerHomeAgent();

  // System address space: SAD rules, and a TAD rule in each home agent a DRAM range targets.
  std::vector<std::pair<uint32_t, uint32_t>> Sad; // DRAM rule, interleave list
  std::map<std::pair<unsigned, unsigned>, std::vector<TadEntry>> Tad;
  std::map<ChannelKey, uint64_t> Consumed; // channel address space handed out, bytes
  // Holds the base of the first hole starting below 4 GiB, which becomes the top of low memory.
  std::optional<uint64_t> LowTop;
  uint64_t Base = 0;
  for (size_t Index = 0; Index < L.Regions.size(); Index++) {
    const MemoryRegion& R = L.Regions[Index];
    const std::string Name = "region " + std::to_string(Index);
    if (R.Bytes == 0 || R.Bytes % kDecodeUnit != 0) {
      throw Error(Name + ": size must be a non-zero multiple of 64 MiB");
    }
    // The limit is inclusive, in 64 MiB units: a first region of 2 GiB gives 31. Twenty bits reach
    // 64 TiB.
    const uint64_t Limit = (Base + R.Bytes) / kDecodeUnit - 1;
    if (Limit > 0xFFFFF) {
      throw Error(Name + ": ends above the 64 TiB the decoders reach");
    }
    if (!R.Dram) {
      // A hole: enabled, not DRAM, decoded by nobody here.
      Sad.push_back(
          {static_cast<uint32_t>(1 | (R.LineInterleave ? 2 : 0) | (1 << 2) | (Limit << 6)), 0});
      if (!LowTop && Base < 4 * kGiB) {
        LowTop = Base;
      }
      Base += R.Bytes;
      continue;
    }

    // With no targets, a range interleaves over every home agent of every socket, socket-major.
    // With no channels, it uses every channel of each home agent.
    std::vector<std::pair<unsigned, unsigned>> Targets = R.Targets;
    if (Targets.empty()) {
      for (unsigned S = 0; S < L.Sockets; S++)
        for (unsigned H = 0; H < L.HomeAgents; H++)
          Targets.push_back({S, H});
    }
    std::vector<unsigned> Ways = R.Channels;
    if (Ways.empty()) {
      for (unsigned C = 0; C < Channels; C++)
        Ways.push_back(C);
    }
    if (!PowerOfTwo(Targets.size()) || Targets.size() > 8) {
      throw Error(Name + ": interleaves over 1, 2, 4 or 8 home agents, not " +
                  std::to_string(Targets.size()));
    }
    for (size_t I = 0; I < Targets.size(); I++) {
      const auto [S, H] = Targets[I];
      if (S >= L.Sockets || H >= L.HomeAgents) {
        throw Error(Name + ": no home agent " + std::to_string(H) + " on socket " +
                    std::to_string(S));
      }
      if (std::count(Targets.begin(), Targets.end(), Targets[I]) != 1) {
        throw Error(Name + ": a home agent is listed twice");
      }
    }
    if (Ways.empty() || Ways.size() > 4) {
      throw Error(Name + ": interleaves over 1 to 4 channels");
    }
    // Three channel ways pass here, unlike the home agent ways, which must be a power of two.
    for (unsigned C : Ways) {
      if (C >= Channels || std::count(Ways.begin(), Ways.end(), C) != 1) {
        throw Error(Name + ": channel " + std::to_string(C) + " is not a channel of its own (" +
                    std::to_string(Channels) + " per home agent)");
      }
    }
    const uint64_t SocketWays = Targets.size();
    const uint64_t ChannelWays = Ways.size();
    if (R.Bytes % (SocketWays * ChannelWays * 64) != 0) {
      throw Error(Name + ": does not split into whole cache lines per channel");
    }
    const uint64_t Share = R.Bytes / (SocketWays * ChannelWays);

    // Packs eight 4-bit node IDs, where position N takes target N modulo the socket ways. Targets
    // (0,0) and (1,0) alternate nodes 0 and 1, giving 0x10101010.
    uint32_t List = 0;
    for (unsigned N = 0; N < 8; N++) {
      const auto [S, H] = Targets[N % SocketWays];
      List |= static_cast<uint32_t>(NodeId(S, H)) << (4 * N);
    }
    // Bit 0 enables the rule, bit 1 marks line rather than xor interleave, and the limit sits from
    // bit 6. Hole rules differ only by bit 2 and an empty list.
    Sad.push_back({static_cast<uint32_t>(1 | (R.LineInterleave ? 2 : 0) | (Limit << 6)), List});

    for (const auto& [S, H] : Targets) {
      TadEntry T;
      T.Limit = static_cast<uint32_t>(Limit);
      // Socket ways are stored as their log2 and channel ways as the count minus one, so 4 home
      // agents with 3 channels store 2 and 2.
      T.SocketWays = Log2(SocketWays);
      T.ChannelWays = static_cast<unsigned>(ChannelWays - 1);
      // With three channel ways, position 3 wraps back to the first channel.
      for (unsigned K = 0; K < 4; K++) {
        T.Targets[K] = Ways[K % ChannelWays];
      }
      // Channel addresses rise with system addresses: the offset makes the range's first
      // address land on the first channel address not handed out yet.
      for (unsigned C : Ways) {
        const ChannelKey Key{S, H, C};
        // Covered is the system span that the channel's earlier share maps to at this region's
        // interleave. Example: 2 GiB at 0 over one home agent and channels 0 and 1, then a 2 GiB
        // hole, then 4 GiB at 4 GiB with the same targets. Channel 0 has used 1 GiB, so Covered is
        // 2 GiB and the offset is (4 - 2) GiB / 64 MiB = 32. System address 4 GiB then lands on
        // channel address 1 GiB.
        const uint64_t Covered = Consumed[Key] * SocketWays * ChannelWays;
        if (Covered > Base || (Base - Covered) % kDecodeUnit != 0) {
          throw Error(Name + ": " + ChannelName(Key) +
                      " needs a TAD offset that is negative or not a multiple of 64 MiB");
        }
        T.Offset[C] = static_cast<uint32_t>((Base - Covered) / kDecodeUnit);
        if (T.Offset[C] > 0xFFFFF) {
          throw Error(Name + ": TAD offset of " + ChannelName(Key) + " does not fit");
        }
        Consumed[Key] += Share;
      }
      // Three-way interleave: the reverse rule reads the offset's high field by position k and
      // needs it congruent (mod 3) to the offset, plus 2k when the socket ways are odd.
      if (ChannelWays == 3) {
        for (unsigned K = 0; K < 3; K++) {
          const uint32_t O = T.Offset[Ways[K]];
          T.OffsetHi[K] = static_cast<uint8_t>((O + ((T.SocketWays & 1) ? 2 * K : 0)) % 3);
        }
      }
      // Rules accumulate in region order, so rule J of a home agent is the J-th DRAM region that
      // targets it.
      auto& Rules = Tad[{S, H}];
      Rules.push_back(T);
      if (Rules.size() > 12) {
        throw Error("socket " + std::to_string(S) + " home agent " + std::to_string(H) +
                    ": more than 12 TAD rules");
      }
    }
    Base += R.Bytes;
  }
  // Every region, hole or DRAM, takes one SAD rule, and the count is only checked once all regions
  // are laid out.
  if (Sad.size() > 20) {
    throw Error("more than 20 regions (SAD rules)");
  }

  UncoreState St;
  St.CpuidEax = L.CpuidEax;
  // By default, bits 8-15 of the MSR hold socket 0's uncore bus. Its low byte, which later picks
  // the bus of the low-memory register, stays 0.
  St.Msr300 = L.Msr300.value_or(static_cast<uint64_t>(L.UncoreBus(0)) << 8); // I/O hub on bus 0
  // The top of low memory is the first low hole, or else where the regions end, capped at 4 GiB.
  // It is then capped at 63 units of 64 MiB, because it is written as a 6-bit field from bit 26.
  // With 8 GiB and no hole, this gives 4 GiB, cut to 4032 MiB.
  St.LowMemoryTop =
      std::min<uint64_t>(LowTop.value_or(std::min<uint64_t>(Base, 4 * kGiB)), 63 * kDecodeUnit);
  St.LowMemoryTop -= St.LowMemoryTop % kDecodeUnit;

  const uint16_t IdHigh = Haswell ? 0x2F00 : 0x6F00;
  // Fetches or creates the register map of a bus, device and function, and rewrites its vendor and
  // device ID dword at offset 0 on every call. The reference stays valid as other devices are
  // added, because std::map nodes never move.
  auto Device = [&](uint8_t Bus, uint8_t Dev, uint8_t Fn, uint8_t IdLow) -> auto& {
    auto& Regs = St.Registers[{Bus, Dev, Fn}];
    Regs[0] = 0x8086U | (static_cast<uint32_t>(IdHigh | IdLow) << 16);
    return Regs;
  };

  // Rank interleave of every channel.
  std::map<ChannelKey, std::map<uint16_t, uint32_t>> Rir;
  for (const auto& [Key, Rules] : L.ChannelRanks) {
    if (std::get<0>(Key) >= L.Sockets || std::get<1>(Key) >= L.HomeAgents ||
        std::get<2>(Key) >= Channels) {
      throw Error("channel_ranks: there is no " + ChannelName(Key));
    }
  }
  for (unsigned S = 0; S < L.Sockets; S++) {
    for (unsigned H = 0; H < L.HomeAgents; H++) {
      for (unsigned C = 0; C < Channels; C++) {
        const ChannelKey Key{S, H, C};
        const uint64_t Used = Consumed.count(Key) ? Consumed[Key] : 0;
        auto Own = L.ChannelRanks.find(Key);
        const std::vector<RankRule> NoRules;
        // A channel's own rules win. Otherwise, only channels that the regions gave memory take
        // the shared ranks. A channel with its own rules but no memory always fails the total
        // check below, since every rule holds at least 64 MiB.
        const std::vector<RankRule>& Rules =
            Own != L.ChannelRanks.end() ? Own->second : (Used != 0 ? L.Ranks : NoRules);
        if (Rules.size() > 5) {
          throw Error(ChannelName(Key) + ": more than 5 rank rules");
        }
        auto& Regs = Rir[Key];
        uint64_t Start = 0;
        std::map<unsigned, uint64_t> RankBase;
        std::map<unsigned, unsigned> Segments;
        for (size_t Index = 0; Index < Rules.size(); Index++) {
          const RankRule& Rule = Rules[Index];
          const std::string Name = ChannelName(Key) + " rank rule " + std::to_string(Index);
          const size_t Ways = Rule.Ranks.size();
          if (!PowerOfTwo(Ways) || Ways > 8) {
            throw Error(Name + ": interleaves over 1, 2, 4 or 8 ranks");
          }
          if (Rule.RankBytes == 0 || Rule.RankBytes % kDecodeUnit != 0 ||
              (Rule.RankBytes * Ways) % kRankRuleUnit != 0) {
            throw Error(Name + ": each rank's share must be a multiple of 64 MiB and the rule a "
                               "multiple of 512 MiB");
          }
          // Start and End are channel addresses, and the limit is inclusive in 512 MiB units. Two
          // ranks of 1 GiB from 0 give End 2 GiB and limit 3.
          const uint64_t End = Start + Rule.RankBytes * Ways;
          const uint64_t Limit = End / kRankRuleUnit - 1;
          if (Limit > RankLimitMask) {
            throw Error(Name + ": limit does not fit");
          }
          // Bit 31 enables the rule, the log2 of its ways sits from bit 28, and the limit sits
          // from bit 1.
          Regs[static_cast<uint16_t>(0x108 + 4 * Index)] =
              0x80000000U | (Log2(Ways) << 28) | static_cast<uint32_t>(Limit << 1);
          for (size_t N = 0; N < Ways; N++) {
            const unsigned Rank = Rule.Ranks[N];
            if (Rank >= 16) {
              throw Error(Name + ": rank " + std::to_string(Rank) + " (0 to 15)");
            }
            // Rank addresses rise with channel addresses, like channel addresses above.
            if (Start / Ways < RankBase[Rank]) {
              throw Error(Name + ": rank " + std::to_string(Rank) + " needs a negative offset");
            }
            // Start is a multiple of 512 MiB and Ways divides 8, so Start / Ways is a whole number
            // of 64 MiB units. Continuing the example, a second rule for rank 0 alone with 2 GiB
            // starts at 2 GiB. Rank 0 already holds 1 GiB, so its offset is (2 - 1) GiB / 64 MiB =
            // 16.
            const uint64_t Offset = (Start / Ways - RankBase[Rank]) / kDecodeUnit;
            if (Offset > RankOffsetMask || ++Segments[Rank] > 5) {
              throw Error(Name + ": rank " + std::to_string(Rank) +
                          " has an offset that does not fit or more than 5 segments");
            }
            // Each rule owns eight target slots, and the unused positions of narrower rules stay
            // unwritten.
            Regs[static_cast<uint16_t>(0x120 + 4 * (8 * Index + N))] =
                (Rank << RankTargetShift) | static_cast<uint32_t>(Offset << 2);
            RankBase[Rank] += Rule.RankBytes;
          }
          Start = End;
        }
        // The ranks must hold exactly the bytes that all regions gave the channel, so any region
        // change needs matching rank rules.
        if (Start != Used) {
          throw Error(ChannelName(Key) + ": its ranks hold " + Hex(Start) +
                      " bytes but the regions give it " + Hex(Used));
        }
      }
    }
  }

  // Every socket gets the same SAD rules and interleave lists. Only its bus, node ID and home
  // agent registers differ.
  for (unsigned S = 0; S < L.Sockets; S++) {
    const uint8_t Bus = L.UncoreBus(S);
    auto& SadDevice = Device(Bus, 15, 4, 0xFC);
    for (size_t I = 0; I < Sad.size(); I++) {
      SadDevice[static_cast<uint16_t>(0x60 + 8 * I)] = Sad[I].first;
      SadDevice[static_cast<uint16_t>(0x64 + 8 * I)] = Sad[I].second;
    }
    Device(Bus, 15, 5, 0xFD)[0xF4] = NodeId(S, 0);
    // Bit 29 is set when each socket has two home agents.
    Device(Bus, 30, 3, 0xC3)[0x9C] = L.HomeAgents == 2 ? 1U << 29 : 0;
    for (unsigned H = 0; H < L.HomeAgents; H++) {
      // Home agent 0 uses memory controller device 19 and function 0 of device 18. Home agent 1
      // uses device 22 and function 4, each with its own device ID low bytes.
      const uint8_t McDevice = H == 0 ? 19 : 22;
      auto& Ha = Device(Bus, 18, H == 0 ? 0 : 4, H == 0 ? 0xA0 : 0x60);
      Ha[0x80] = 0;
      Ha[0x84] = L.ChannelHash ? 1U << 21 : 0;
      Ha[0x90] = S << 29;
      const auto& Rules = Tad[{S, H}];
      for (size_t J = 0; J < Rules.size(); J++) {
        const TadEntry& T = Rules[J];
        // The limit sits from bit 12, the socket ways log2 at bit 10 and the channel ways minus
        // one at bit 8, with four 2-bit channel targets from bit 0.
        uint32_t Value = (T.Limit << 12) | (T.SocketWays << 10) | (T.ChannelWays << 8);
        for (unsigned K = 0; K < 4; K++) {
          Value |= T.Targets[K] << (2 * K);
        }
        Ha[static_cast<uint16_t>(0x40 + 4 * J)] = Value;
      }
      Device(Bus, McDevice, 0, H == 0 ? 0xA8 : 0x68)[0x7C] = L.ClosedPage ? 1 : 0;
      Device(Bus, McDevice, 1, H == 0 ? 0x71 : 0x79)[0x90] = 0;
      for (unsigned C = 0; C < Channels; C++) {
        auto& Ch = Device(Bus, McDevice, static_cast<uint8_t>(2 + C),
                          static_cast<uint8_t>((H == 0 ? 0xAA : 0x6A) + C));
        for (size_t J = 0; J < Rules.size(); J++) {
          // The offset belongs to channel C, the high field to interleave position C.
          Ch[static_cast<uint16_t>(0x90 + 4 * J)] =
              (Rules[J].Offset[C] << 6) | (static_cast<uint32_t>(Rules[J].OffsetHi[C]) << 28);
        }
        // Rank registers are copied after the TAD offsets, and a channel without rank rules gets
        // none.
        for (const auto& [Offset, Value] : Rir[{S, H, C}]) {
          Ch[Offset] = Value;
        }
      }
    }
  }
  // The low-memory top goes to device 5 on the bus named by the MSR's low byte, which is bus 0 by
  // default. It is written in 64 MiB units from bit 26.
  Device(static_cast<uint8_t>(St.Msr300 & 0xFF), 5, 0, 0x28)[0x90] =
      static_cast<uint32_t>(St.LowMemoryTop / kDecodeUnit) << 26;

  // Overrides run last and in board order, so they beat the generated values, and later overrides
  // beat earlier ones.
  for (const RegisterOverride& O : L.Overrides) {
    // Without a bus, the target is a socket's uncore bus, socket 0 when none is named. The socket
    // must exist only in that case.
    if (!O.Bus && O.Socket.value_or(0) >= L.Sockets) {
      throw Error("register override: there is no socket " + std::to_string(*O.Socket));
    }
    const uint8_t Bus = O.Bus ? static_cast<uint8_t>(*O.Bus) : L.UncoreBus(O.Socket.value_or(0));
    auto& Regs =
        St.Registers[{Bus, static_cast<uint8_t>(O.Device), static_cast<uint8_t>(O.Function)}];
    // Overriding a register or device that was not generated creates it at 0, with no ID dword
    // added.
    uint32_t& Value = Regs[static_cast<uint16_t>(O.Offset)];
    if (O.Value) {
      Value = *O.Value;
    }
    // A bit in both Set and Clear ends up clear.
    Value = (Value | O.Set) & ~O.Clear;
  }
  return St;
}

// Each generated device becomes its own config space holding the generated dwords. CPUID leaf 1
// subleaf 0 gets EAX, with the other three registers set to 0.
void InstallUncore(Machine& M, const UncoreState& St) {
  M.CpuidLeaves[{1, 0}] = {St.CpuidEax, 0, 0, 0};
  M.Msrs[0x300] = St.Msr300;
  for (const auto& [Where, Regs] : St.Registers) {
    auto F = std::make_shared<ConfigSpace>(0xFFFF, 0xFFFF);
    for (const auto& [Offset, Value] : Regs) {
      F->Set32(Offset, Value);
    }
    M.AddPci(std::get<0>(Where), std::get<1>(Where), std::get<2>(Where), F);
  }
}

// Emits conventional memory for each DRAM region, in 4 KiB pages. Holes leave gaps, and a range
// that starts where the last descriptor ends extends that descriptor.
std::vector<EFI_MEMORY_DESCRIPTOR> LayoutMemoryMap(const MemoryLayout& L) {
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  auto Add = [&Map](uint64_t Start, uint64_t End) {
    if (!Map.empty() && Map.back().PhysicalStart + Map.back().NumberOfPages * 4096 == Start) {
      Map.back().NumberOfPages += (End - Start) / 4096;
      return;
    }
    EFI_MEMORY_DESCRIPTOR D{};
    D.Type = EfiConventionalMemory;
    D.PhysicalStart = Start;
    D.NumberOfPages = (End - Start) / 4096;
    D.Attribute = 0xF; // UC | WC | WT | WB
    Map.push_back(D);
  };
  uint64_t Base = 0;
  for (const MemoryRegion& R : L.Regions) {
    if (R.Dram) {
      // A DRAM region at 0 skips 0xA0000 to 0x100000. For example, 2 GiB there gives one
      // descriptor from 0 to 0xA0000 and another from 1 MiB to 2 GiB.
      if (Base == 0) {
        Add(0, std::min<uint64_t>(R.Bytes, 0xA0000));
        if (R.Bytes > 0x100000) {
          Add(0x100000, R.Bytes);
        }
      } else {
        Add(Base, Base + R.Bytes);
      }
    }
    Base += R.Bytes;
  }
  return Map;
}

MemoryLayout ParseMemoryLayout(const nlohmann::json& J) {
  CheckKeys(J,
            {"cpuid", "sockets", "home_agents", "closed_page", "channel_hash", "regions", "ranks",
             "channel_ranks", "msr_0x300", "registers"},
            "memory");
  MemoryLayout L;
  if (J.contains("cpuid"))
    L.CpuidEax = static_cast<uint32_t>(ParseSize(J["cpuid"]));
  L.Sockets = J.value("sockets", L.Sockets);
  L.HomeAgents = J.value("home_agents", L.HomeAgents);
  L.ClosedPage = J.value("closed_page", L.ClosedPage);
  L.ChannelHash = J.value("channel_hash", L.ChannelHash);
  if (J.contains("msr_0x300"))
    L.Msr300 = ParseSize(J["msr_0x300"]);

  const nlohmann::json None = nlohmann::json::array();
  for (const auto& R : J.contains("regions") ? J["regions"] : None) {
    CheckKeys(R, {"size", "hole", "interleave", "targets", "channels"}, "memory region");
    MemoryRegion Region;
    Region.Bytes = ParseSize(R.at("size"));
    Region.Dram = !R.value("hole", false);
    // Any value other than "line" or "xor" throws, and "xor" clears LineInterleave.
    const std::string Mode = R.value("interleave", "line");
    if (Mode != "line" && Mode != "xor") {
      throw Error("region interleave must be \"line\" or \"xor\"");
    }
    Region.LineInterleave = Mode == "line";
    for (const auto& T : R.contains("targets") ? R["targets"] : None) {
      // Each target is a [socket, home_agent] pair, and elements past the second are ignored. The
      // ranges are checked in GenerateUncore.
      Region.Targets.push_back({T.at(0).get<unsigned>(), T.at(1).get<unsigned>()});
    }
    Region.Channels = R.value("channels", std::vector<unsigned>{});
    L.Regions.push_back(std::move(Region));
  }

  auto ParseRules = [](const nlohmann::json& Rules) {
    std::vector<RankRule> Out;
    for (const auto& R : Rules) {
      CheckKeys(R, {"ranks", "rank_size"}, "memory rank rule");
      Out.push_back({R.at("ranks").get<std::vector<unsigned>>(), ParseSize(R.at("rank_size"))});
    }
    return Out;
  };
  L.Ranks = ParseRules(J.contains("ranks") ? J["ranks"] : None);
  const nlohmann::json NoChannels = nlohmann::json::object();
  for (const auto& [Name, Rules] :
       (J.contains("channel_ranks") ? J["channel_ranks"] : NoChannels).items()) {
    unsigned S = 0, H = 0, C = 0;
    // A name like "0.1.2" gives socket 0, home agent 1, channel 2. Whether that channel exists is
    // left to GenerateUncore.
    if (std::sscanf(Name.c_str(), "%u.%u.%u", &S, &H, &C) != 3) {
      throw Error("channel_ranks: \"" + Name + "\" is not socket.home_agent.channel");
    }
    L.ChannelRanks[{S, H, C}] = ParseRules(Rules);
  }

  for (const auto& R : J.contains("registers") ? J["registers"] : None) {
    CheckKeys(R, {"socket", "bus", "device", "function", "offset", "value", "set", "clear"},
              "memory register");
    RegisterOverride O;
    if (R.contains("socket"))
      O.Socket = R["socket"].get<unsigned>();
    if (R.contains("bus"))
      O.Bus = static_cast<unsigned>(ParseSize(R["bus"]));
    O.Device = R.at("device").get<unsigned>();
    O.Function = R.at("function").get<unsigned>();
    O.Offset = static_cast<unsigned>(ParseSize(R.at("offset")));
    // The offset must be a dword inside 4 KiB of config space. The socket is checked later, in
    // GenerateUncore.
    if (O.Offset % 4 != 0 || O.Offset >= 4096 || O.Device >= 32 || O.Function >= 8) {
      throw Error("register override: device 0-31, function 0-7, dword offset below 0x1000");
    }
    if (R.contains("value"))
      O.Value = static_cast<uint32_t>(ParseSize(R["value"]));
    O.Set = static_cast<uint32_t>(ParseSize(R.value("set", nlohmann::json(0))));
    O.Clear = static_cast<uint32_t>(ParseSize(R.value("clear", nlohmann::json(0))));
    L.Overrides.push_back(O);
  }
  return L;
}

} // namespace sim
