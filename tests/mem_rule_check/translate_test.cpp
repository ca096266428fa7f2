// Translation between system and rank addresses: the worked examples, the one-way identity, and
// what happens to a rank address no rule covers.
#include <gtest/gtest.h>

#include "tests/mem_rule_check/decode_fixture.h"

using fixture::Decoded;
using fixture::kGiB;

namespace {

// One socket and home agent in closed-page mode; one SAD rule (line interleave) and one TAD
// rule over channels 0 and 1, no offsets; one 1 GiB rank per channel.
std::unique_ptr<HOST> TwoChannelHost(bool ChannelHash) {
  auto H = std::make_unique<HOST>();
  H->SocketCount = 1;
  H->SocketPresent[0] = 1;
  H->SocketInfo[0].HomeAgentCount = 1;
  H->SocketInfo[0].ChannelsPerHomeAgent = 4;
  H->SadRule[0] = {1, 0, 1, 0, 31, {}};
  HOME_AGENT_INFO& Ha = H->SocketInfo[0].HomeAgentInfo[0];
  Ha.Enabled = 1;
  Ha.ClosedPage = 1;
  Ha.ChannelHash = ChannelHash ? 1 : 0;
  Ha.TadRule[0] = {1, 31, 0, 0, 1, {}};
  const UINT8 Targets[4] = {0, 1, 0, 1};
  std::copy(Targets, Targets + 4, Ha.TadTarget[0]);
  for (int C = 0; C < 2; C++) {
    Ha.ChannelInfo[C].RirValid[0] = 1;
    Ha.ChannelInfo[C].RirLimit[0] = 1;
  }
  return H;
}

TEST(Translate, WorkedExample) {
  struct Case {
    bool Hash;
    UINT64 System;
    UINT8 Channel;
    UINT64 RankAddress;
  } Cases[] = {
      {false, 0x40, 1, 0x0},    {false, 0x80, 0, 0x40},   {false, 0x1000, 0, 0x800},
      {true, 0x1000, 1, 0x800}, {true, 0x1040, 0, 0x800}, {false, 0x7FFFFFFF, 1, 0x3FFFFFFF},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.System << (C.Hash ? " hashed" : ""));
    auto H = TwoChannelHost(C.Hash);
    ASSERT_EQ(BuildReverseMap(H.get()), EFI_SUCCESS);
    UINT8 S = 9, A = 9, Ch = 9, R = 9;
    UINT64 Address = 0;
    ASSERT_EQ(SystemToRank(H.get(), C.System, &S, &A, &Ch, &R, &Address), EFI_SUCCESS);
    EXPECT_EQ(S, 0);
    EXPECT_EQ(A, 0);
    EXPECT_EQ(Ch, C.Channel);
    EXPECT_EQ(R, 0);
    EXPECT_EQ(Address, C.RankAddress);
    EXPECT_EQ(RankToSystem(H.get(), 0, 0, C.Channel, 0, C.RankAddress), C.System);
    EXPECT_EQ(VerifyRankRoundTrip(H.get()), EFI_SUCCESS);
  }
}

TEST(Translate, ReverseMapOfTheWorkedExample) {
  auto H = TwoChannelHost(false);
  ASSERT_EQ(BuildReverseMap(H.get()), EFI_SUCCESS);
  const REVERSE_MAP_SOCKET& Map = H->ReverseMap[0];
  EXPECT_EQ(Map.Used, 1);
  for (int C = 0; C < 4; C++) {
    const REVERSE_MAP_CHANNEL& Ch = Map.Channel[0][C];
    EXPECT_EQ(Ch.Used, C < 2 ? 1 : 0);
    if (C >= 2)
      continue;
    EXPECT_EQ(Ch.ChannelTadSegment[0].Valid, 1);
    EXPECT_EQ(Ch.ChannelTadSegment[0].ChannelIndex, C);
    EXPECT_EQ(Ch.ChannelTadSegment[0].ChannelWays, 1);
    EXPECT_EQ(Ch.ChannelTadSegment[0].Limit, 31u);
    EXPECT_EQ(Ch.ChannelTadSegment[1].Valid, 0);
    EXPECT_EQ(Ch.RankRecord[0].Used, 1);
    EXPECT_EQ(Ch.RankRecord[0].Size, 16u); // 1 GiB
    EXPECT_EQ(Ch.RankRecord[0].RirSegment[0].Length, 16u);
    EXPECT_EQ(Ch.RankRecord[1].Used, 0);
  }
}

TEST(Translate, AddressesNoRuleCovers) {
  auto H = TwoChannelHost(false);
  ASSERT_EQ(BuildReverseMap(H.get()), EFI_SUCCESS);
  UINT8 S, A, C, R;
  UINT64 Address;
  EXPECT_EQ(SystemToRank(H.get(), 2 * kGiB, &S, &A, &C, &R, &Address), EFI_NOT_FOUND);
  H->SadRule[0].Limit = 63; // the home agent's TAD rule ends at 2 GiB
  EXPECT_EQ(SystemToRank(H.get(), 2 * kGiB, &S, &A, &C, &R, &Address), EFI_NOT_FOUND);
  H->SocketInfo[0].HomeAgentInfo[0].Enabled = 0;
  EXPECT_EQ(SystemToRank(H.get(), 0, &S, &A, &C, &R, &Address), EFI_DEVICE_ERROR);

  // A SAD target whose node id names socket 4 or above has no home agent to read.
  H->SocketInfo[0].HomeAgentInfo[0].Enabled = 1;
  H->SadTarget[0][1] = 8;
  EXPECT_EQ(SystemToRank(H.get(), 0x40, &S, &A, &C, &R, &Address), EFI_DEVICE_ERROR);

  // Indices that name no record, as a mailbox could hand them over.
  EXPECT_EQ(RankToSystem(H.get(), 4, 0, 0, 0, 0), NO_SYSTEM_ADDRESS);
  EXPECT_EQ(RankToSystem(H.get(), 0, 2, 0, 0, 0), NO_SYSTEM_ADDRESS);
  EXPECT_EQ(RankToSystem(H.get(), 0, 0, 4, 0, 0), NO_SYSTEM_ADDRESS);
  EXPECT_EQ(RankToSystem(H.get(), 0, 0, 0, 16, 0), NO_SYSTEM_ADDRESS);
  EXPECT_EQ(RankToSystem(H.get(), 0, 0, 2, 0, 0), NO_SYSTEM_ADDRESS); // no segment
}

// One socket way, one channel way, one rank way: 2 GiB below the hole on rank 0 of channel 0,
// 2 GiB above 4 GiB on rank 1.
sim::MemoryLayout OneWayLayout() {
  sim::MemoryLayout L;
  L.Sockets = 1;
  L.Regions = {{2 * kGiB, true, true, {{0, 0}}, {0}},
               {2 * kGiB, false, true, {}, {}},
               {2 * kGiB, true, true, {{0, 0}}, {0}}};
  L.Ranks = {{{0}, 2 * kGiB}, {{1}, 2 * kGiB}};
  return L;
}

TEST(Translate, OneWayIsAnOffsetSubtraction) {
  Decoded D(OneWayLayout());
  ASSERT_EQ(D.Scan(), EFI_SUCCESS);
  const HOME_AGENT_INFO& Ha = D.Host->SocketInfo[0].HomeAgentInfo[0];
  ASSERT_EQ(Ha.TadChannelOffset[1][0], 32u);
  ASSERT_EQ(Ha.ChannelInfo[0].RirOffset[1][0], 32u);
  for (UINT64 A :
       std::vector<UINT64>{0, 0x12345678, 4 * kGiB, 4 * kGiB + 0x2345ABC, 6 * kGiB - 1}) {
    const UINT8 Rank = A < 2 * kGiB ? 0 : 1;
    const UINT64 Expected = A < 2 * kGiB ? A : A - (32ULL << 26) - (32ULL << 26);
    UINT8 S, H, C, R;
    UINT64 Address;
    ASSERT_EQ(SystemToRank(D.Host.get(), A, &S, &H, &C, &R, &Address), EFI_SUCCESS);
    EXPECT_EQ(R, Rank);
    EXPECT_EQ(Address, Expected);
    EXPECT_EQ(RankToSystem(D.Host.get(), 0, 0, 0, Rank, Expected), A);
  }
}

TEST(Translate, RankAddressPastTheRankHasNoSystemAddress) {
  Decoded D(OneWayLayout());
  ASSERT_EQ(D.Scan(), EFI_SUCCESS);
  const HOST* H = D.Host.get();
  // Rank 1 holds 2 GiB; its first address past the end belongs to no segment.
  EXPECT_EQ(RankToChannel(H, 0, 0, 0, 1, 2 * kGiB), NO_SYSTEM_ADDRESS);
  EXPECT_EQ(RankToSystem(H, 0, 0, 0, 1, 2 * kGiB), NO_SYSTEM_ADDRESS);
  // Carried on, all ones would wrap through the 2 GiB TAD offset into the last byte below the
  // hole, memory of rank 0.
  EXPECT_EQ(ChannelToSystem(H, 0, 0, 0, NO_SYSTEM_ADDRESS), 0x7FFFFFFFULL);
}

} // namespace
