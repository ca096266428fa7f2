// Random legal memory layouts, as memory reference code would program them: the scan (which ends
// in VerifyRankRoundTrip) succeeds, and rank and system addresses translate back to themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

#include "tests/mem_rule_check/decode_fixture.h"

using fixture::Decoded;
using fixture::kGiB;
using fixture::kMiB;

namespace {

struct Generated {
  sim::MemoryLayout Layout;
  std::vector<std::pair<uint64_t, uint64_t>> Dram; // system address ranges
};

// 1, 2 or 4 sockets; 1 or 2 home agents; 1 to 4 channels per interleave (three-way included);
// 1 to 8 rank ways; both SAD interleave modes; channel hash on and off; all three generations.
// Rank rules have non-increasing ways so every rank offset is positive.
Generated RandomLayout(std::mt19937_64& Rng) {
  auto Pick = [&Rng](auto... Values) {
    const std::vector<std::common_type_t<decltype(Values)...>> All = {Values...};
    return All[std::uniform_int_distribution<size_t>(0, All.size() - 1)(Rng)];
  };
  auto Uniform = [&Rng](unsigned Low, unsigned High) {
    return std::uniform_int_distribution<unsigned>(Low, High)(Rng);
  };
  Generated G;
  sim::MemoryLayout& L = G.Layout;
  L.CpuidEax = Pick(0x306F2U, 0x406F1U, 0x50663U);
  L.Sockets = Pick(1U, 2U, 4U);
  L.HomeAgents = Pick(1U, 2U);
  L.ChannelHash = Pick(false, true);
  const unsigned Channels = L.ChannelsPerHomeAgent();

  std::vector<std::pair<unsigned, unsigned>> HomeAgents;
  for (unsigned S = 0; S < L.Sockets; S++)
    for (unsigned H = 0; H < L.HomeAgents; H++)
      HomeAgents.push_back({S, H});

  std::map<std::tuple<unsigned, unsigned, unsigned>, uint64_t> Share;
  uint64_t Base = 0;
  const unsigned Regions = Uniform(1, 3);
  for (unsigned I = 0; I < Regions; I++) {
    // A hole up to 4 GiB after the first range, when it ends below.
    if (I == 1 && Base < 4 * kGiB && Pick(false, true)) {
      L.Regions.push_back({4 * kGiB - Base, false, true, {}, {}});
      Base = 4 * kGiB;
    }
    sim::MemoryRegion R;
    R.LineInterleave = Pick(false, true);
    std::shuffle(HomeAgents.begin(), HomeAgents.end(), Rng);
    unsigned Ways = 1;
    while (Ways * 2 <= HomeAgents.size() && Pick(false, true))
      Ways *= 2;
    R.Targets.assign(HomeAgents.begin(), HomeAgents.begin() + Ways);
    std::vector<unsigned> All(Channels);
    for (unsigned C = 0; C < Channels; C++)
      All[C] = C;
    std::shuffle(All.begin(), All.end(), Rng);
    R.Channels.assign(All.begin(), All.begin() + Uniform(1, Channels));
    // Each channel gets a whole number of 512 MiB.
    const uint64_t PerChannel = Uniform(1, 4) * 512 * kMiB;
    R.Bytes = PerChannel * Ways * R.Channels.size();
    for (const auto& [S, H] : R.Targets)
      for (unsigned C : R.Channels)
        Share[{S, H, C}] += PerChannel;
    L.Regions.push_back(R);
    G.Dram.push_back({Base, Base + R.Bytes});
    Base += R.Bytes;
  }

  for (const auto& [Key, Bytes] : Share) {
    const unsigned Units = static_cast<unsigned>(Bytes / (512 * kMiB));
    const unsigned First = Uniform(1, Units);
    std::vector<unsigned> Ranks(16);
    for (unsigned K = 0; K < 16; K++)
      Ranks[K] = K;
    std::vector<sim::RankRule> Rules;
    unsigned Ways = Pick(1U, 2U, 4U, 8U);
    for (unsigned Part : {First, Units - First}) {
      if (Part == 0)
        continue;
      std::shuffle(Ranks.begin(), Ranks.end(), Rng);
      Rules.push_back({{Ranks.begin(), Ranks.begin() + Ways}, Part * 512 * kMiB / Ways});
      Ways = std::max(1U, Ways >> Uniform(0, 2));
    }
    L.ChannelRanks[Key] = Rules;
  }
  return G;
}

std::string Describe(const sim::MemoryLayout& L) {
  std::string T = std::to_string(L.Sockets) + "S " + std::to_string(L.HomeAgents) + "HA" +
                  (L.ChannelHash ? " hash" : "");
  for (const auto& R : L.Regions) {
    T += " [" + std::to_string(R.Bytes >> 20) + " MiB";
    if (R.Dram)
      T += (R.LineInterleave ? " line " : " xor ") + std::to_string(R.Targets.size()) + "x" +
           std::to_string(R.Channels.size());
    T += "]";
  }
  return T;
}

unsigned LayoutCount() {
  const char* Value = std::getenv("VYR_LAYOUT_COUNT");
  return Value != nullptr ? static_cast<unsigned>(std::atoi(Value)) : 300;
}

TEST(LayoutProperty, EveryLegalLayoutTranslatesBothWays) {
  std::mt19937_64 Rng(0x5AD7AD);
  for (unsigned N = 0; N < LayoutCount(); N++) {
    // Layouts whose offsets would have to be negative are not legal: draw again.
    Generated G;
    for (;;) {
      G = RandomLayout(Rng);
      try {
        sim::GenerateUncore(G.Layout);
        break;
      } catch (const std::runtime_error&) {
      }
    }
    SCOPED_TRACE("layout " + std::to_string(N) + ": " + Describe(G.Layout));
    Decoded D(G.Layout);
    ASSERT_EQ(D.Scan(), EFI_SUCCESS);
    const HOST* H = D.Host.get();

    // Rank addresses of every populated rank.
    unsigned Ranks = 0;
    for (UINT8 S = 0; S < 4; S++)
      for (UINT8 A = 0; A < 2; A++)
        for (UINT8 C = 0; C < 4; C++)
          for (UINT8 K = 0; K < 16; K++) {
            const RANK_RECORD& Rank = H->ReverseMap[S].Channel[A][C].RankRecord[K];
            if (Rank.Used == 0)
              continue;
            Ranks++;
            std::uniform_int_distribution<UINT64> Within(0, (UINT64(Rank.Size) << 26) - 1);
            for (int I = 0; I < 16; I++) {
              const UINT64 X = Within(Rng);
              const UINT64 System = RankToSystem(H, S, A, C, K, X);
              UINT8 S2 = 9, A2 = 9, C2 = 9, K2 = 99;
              UINT64 X2 = 0;
              ASSERT_EQ(SystemToRank(H, System, &S2, &A2, &C2, &K2, &X2), EFI_SUCCESS)
                  << std::hex << X << " -> " << System;
              ASSERT_EQ(std::tuple(S2, A2, C2, K2, X2), std::tuple(S, A, C, K, X))
                  << std::hex << "rank address " << X << " -> system " << System;
            }
          }
    ASSERT_GT(Ranks, 0u);

    // System addresses of every DRAM range.
    for (const auto& [Start, End] : G.Dram) {
      std::uniform_int_distribution<UINT64> Within(Start, End - 1);
      for (int I = 0; I < 16; I++) {
        const UINT64 A = I == 0 ? Start : I == 1 ? End - 1 : Within(Rng);
        UINT8 S, Ha, C, K;
        UINT64 X;
        ASSERT_EQ(SystemToRank(H, A, &S, &Ha, &C, &K, &X), EFI_SUCCESS) << std::hex << A;
        ASSERT_EQ(RankToSystem(H, S, Ha, C, K, X), A) << std::hex << A;
      }
    }
  }
}

} // namespace
