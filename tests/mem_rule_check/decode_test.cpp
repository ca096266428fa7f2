// Reading the decode registers into HOST: socket discovery, the configuration check, failure
// statuses and the table dump.
#include <gtest/gtest.h>

#include <functional>

#include "sim/board/board.h"
#include "tests/mem_rule_check/decode_fixture.h"

// The module side that the entry glue of the common library calls; this binary has none.
EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return EFI_SUCCESS;
}
const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, FALSE};

using fixture::Decoded;
using fixture::kGiB;

namespace {

// Builds one DRAM region sized so that every socket gets 8 GiB whatever its home-agent count: 1
// home agent x 4 channels x 2 GiB, or 2 x 2 x 2. The MemoryTop check in SocketsAndBuses relies on
// this.
sim::MemoryLayout Layout(unsigned Sockets, unsigned HomeAgents) {
  sim::MemoryLayout L;
  L.Sockets = Sockets;
  L.HomeAgents = HomeAgents;
  // Every channel gets 2 GiB: two ranks of 1 GiB.
  L.Regions = {{Sockets * HomeAgents * L.ChannelsPerHomeAgent() * 2 * kGiB, true, true, {}, {}}};
  L.Ranks = {{{0, 1}, kGiB}};
  return L;
}

// Bus bases split the 256 buses evenly among the sockets, and each socket's uncore bus is the last
// bus of its slice. With four sockets, socket 1 starts at 0x40 and its uncore bus is 0x40 + 0x40 -
// 1 = 0x7F.
TEST(Decode, SocketsAndBuses) {
  struct Case {
    unsigned Sockets, HomeAgents;
    std::vector<uint8_t> Bases, Uncore;
  } Cases[] = {
      {1, 1, {0x00}, {0xFF}},
      {2, 1, {0x00, 0x80}, {0x7F, 0xFF}},
      {2, 2, {0x00, 0x80}, {0x7F, 0xFF}},
      {4, 1, {0x00, 0x40, 0x80, 0xC0}, {0x3F, 0x7F, 0xBF, 0xFF}},
      {4, 2, {0x00, 0x40, 0x80, 0xC0}, {0x3F, 0x7F, 0xBF, 0xFF}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Sockets) + " sockets, " + std::to_string(C.HomeAgents) + " HA");
    // Each case builds its own Decoded inside the loop body, so the previous destructor has
    // already cleared the global hardware hooks before the next constructor installs new ones.
    Decoded D(Layout(C.Sockets, C.HomeAgents));
    ASSERT_EQ(D.Scan(), EFI_SUCCESS);
    const HOST& H = *D.Host;
    EXPECT_EQ(H.SocketCount, C.Sockets);
    // The signature is CPUID EAX shifted right by four, as RegisterFieldsOfBothGenerations checks,
    // so 0x306F is what the layout's default CPUID yields.
    EXPECT_EQ(H.CpuSignature, 0x306F);
    for (unsigned S = 0; S < 4; S++) {
      const bool Present = S < C.Sockets;
      EXPECT_EQ(H.SocketPresent[S], Present ? 1 : 0);
      EXPECT_EQ(H.SocketBusBase[S], Present ? C.Bases[S] : 0);
      EXPECT_EQ(H.SocketUncoreBus[S], Present ? C.Uncore[S] : 0);
      if (!Present)
        continue;
      const SOCKET_INFO& Info = H.SocketInfo[S];
      EXPECT_EQ(Info.HomeAgentCount, C.HomeAgents);
      EXPECT_EQ(Info.ChannelsPerHomeAgent, C.HomeAgents == 2 ? 2 : 4);
      for (unsigned A = 0; A < 2; A++) {
        const HOME_AGENT_INFO& Ha = Info.HomeAgentInfo[A];
        EXPECT_EQ(Ha.Enabled, A < C.HomeAgents ? 1 : 0);
        if (A < C.HomeAgents) {
          // Worked example: socket 1, home agent 1 gives 1 + 4 + 0 = 5. The S & 4 term is zero for
          // every socket index used here.
          EXPECT_EQ(Ha.NodeId, (S & 3) + 4 * A + 2 * (S & 4));
          EXPECT_EQ(Ha.ClosedPage, 1);
          EXPECT_EQ(Ha.TadRule[0].Valid, 1);
          EXPECT_EQ(Ha.TadRule[1].Valid, 0); // limit 0 does not rise
        }
      }
    }
    // No hole: the low-memory top is capped below 4 GiB by its six-bit field.
    EXPECT_EQ(H.LowMemoryTop, 63u);
    // HOST counts addresses in 64 MiB units: 4 GiB is 64, so a LowMemoryTop of 63 ends one unit
    // short of it.
    EXPECT_EQ(H.FourGiB, 64u);
    // Worked example: (64 - 63) & ~3 = 1 & ~3 = 0, so rounding down to a multiple of four removes
    // the one-unit gap.
    EXPECT_EQ(H.LowGap, (64 - H.LowMemoryTop) & ~3u);
    EXPECT_EQ(H.MemoryTop, C.Sockets * 8 * 16); // 8 GiB a socket
  }
}

TEST(Decode, RegisterFieldsOfBothGenerations) {
  // The same layout read as Haswell and as Broadwell, whose rank fields sit higher.
  for (uint32_t Cpuid : {0x306F2U, 0x406F1U, 0x50663U}) {
    // TwoSocketLayout has 2 GiB below a 2 GiB hole and 30 GiB from 4 GiB up. ChannelHash is set so
    // that each home agent's hash flag reads back as 1.
    sim::MemoryLayout L = fixture::TwoSocketLayout();
    L.CpuidEax = Cpuid;
    L.ChannelHash = true;
    Decoded D(L);
    ASSERT_EQ(D.Scan(), EFI_SUCCESS) << std::hex << Cpuid;
    const HOST& H = *D.Host;
    EXPECT_EQ(H.CpuSignature, Cpuid >> 4);
    // 2 GiB below the hole is 32 units, the hole is another 32, and memory ends at 4 + 30 = 34
    // GiB, which is 544 units.
    EXPECT_EQ(H.LowMemoryTop, 32u);
    EXPECT_EQ(H.LowGap, 32u);
    EXPECT_EQ(H.MemoryTop, 34u * 16);
    EXPECT_EQ(H.SadRule[1].Attribute, 1);
    EXPECT_EQ(H.SadRule[2].InterleaveMode, 0);
    // The limit is inclusive: the last unit below 544 is 543, the end of the region above 4 GiB.
    EXPECT_EQ(H.SadRule[2].Limit, 34u * 16 - 1);
    EXPECT_EQ(H.SadTarget[2][7], 1); // socket 1, home agent 0
    const HOME_AGENT_INFO& Ha = H.SocketInfo[1].HomeAgentInfo[0];
    EXPECT_EQ(Ha.ChannelHash, 1);
    EXPECT_EQ(Ha.TadRule[1].SocketWays, 1);
    EXPECT_EQ(Ha.TadRule[1].ChannelWays, 3);
    EXPECT_EQ(Ha.TadChannelOffset[1][3], 32u);
    EXPECT_EQ(Ha.ChannelInfo[2].RirWays[0], 2);
    EXPECT_EQ(Ha.ChannelInfo[2].RirLimit[0], 7);
    EXPECT_EQ(Ha.ChannelInfo[2].RirTarget[0][3], 3u);
  }
}

using Change = std::function<void(sim::MemoryLayout&)>;

// A register of a socket's uncore bus with bits set, or replaced by a value.
sim::RegisterOverride Reg(unsigned Socket, unsigned Device, unsigned Function, unsigned Offset,
                          uint32_t Set) {
  sim::RegisterOverride O;
  O.Socket = Socket;
  O.Device = Device;
  O.Function = Function;
  O.Offset = Offset;
  O.Set = Set;
  return O;
}
sim::RegisterOverride Replace(unsigned Socket, unsigned Device, unsigned Function, unsigned Offset,
                              uint32_t Value) {
  sim::RegisterOverride O = Reg(Socket, Device, Function, Offset, 0);
  O.Value = Value;
  return O;
}

// Each case makes one change to TwoSocketLayout and expects one status. Unread processors, a run
// from a socket other than 0, and an interleave target past socket 3 give EFI_UNSUPPORTED.
// Inconsistent socket identities give EFI_DEVICE_ERROR. A home agent naming another socket gives
// EFI_LOAD_ERROR. Settings the decode does not cover give EFI_NOT_READY.
TEST(Decode, FailureStatuses) {
  struct Case {
    const char* Name;
    Change Apply;
    EFI_STATUS Want;
  } Cases[] = {
      {"Skylake processor", [](auto& L) { L.CpuidEax = 0x50654; }, EFI_UNSUPPORTED},
      {"Ivy Bridge-EP processor", [](auto& L) { L.CpuidEax = 0x306E4; }, EFI_UNSUPPORTED},
      {"not running on socket 0", [](auto& L) { L.Overrides.push_back(Reg(0, 15, 5, 0xF4, 1)); },
       EFI_UNSUPPORTED},
      {"socket 1 SAD device ID",
       [](auto& L) { L.Overrides.push_back(Replace(1, 15, 4, 0x00, 0x2F008086)); },
       EFI_DEVICE_ERROR},
      {"socket 1 node id says socket 3",
       [](auto& L) { L.Overrides.push_back(Reg(1, 15, 5, 0xF4, 3)); }, EFI_DEVICE_ERROR},
      {"uncore bus splits into no socket",
       [](auto& L) {
         L.Msr300 = 0x1F00;
         auto O = Replace(0, 15, 5, 0xF4, 0);
         O.Bus = 0x1F;
         L.Overrides.push_back(O);
       },
       EFI_DEVICE_ERROR},
      {"home agent of socket 1 names socket 0",
       [](auto& L) { L.Overrides.push_back(Replace(1, 18, 0, 0x90, 0)); }, EFI_LOAD_ERROR},
      {"SAD rule bit 26", [](auto& L) { L.Overrides.push_back(Reg(0, 15, 4, 0x70, 1 << 26)); },
       EFI_NOT_READY},
      {"open page", [](auto& L) { L.ClosedPage = false; }, EFI_NOT_READY},
      {"home agent mode 0x80 bits 6:5",
       [](auto& L) { L.Overrides.push_back(Reg(1, 18, 0, 0x80, 1 << 5)); }, EFI_NOT_READY},
      {"home agent 0x80 bit 7", [](auto& L) { L.Overrides.push_back(Reg(0, 18, 0, 0x80, 0x80)); },
       EFI_NOT_READY},
      {"memory controller function 1 0x90 bit 0",
       [](auto& L) { L.Overrides.push_back(Reg(0, 19, 1, 0x90, 1)); }, EFI_NOT_READY},
      {"home agent 0x84 bit 22",
       [](auto& L) { L.Overrides.push_back(Reg(0, 18, 0, 0x84, 1 << 22)); }, EFI_NOT_READY},
      {"TAD rule ends past its SAD rule",
       [](auto& L) {
         L.Overrides.push_back(Replace(0, 18, 0, 0x40, (40u << 12) | (1 << 10) | (3 << 8) | 0xE4));
       },
       EFI_NOT_READY},
      {"interleave target on socket 4", // node 8 (socket 4) then node 1
       [](auto& L) { L.Overrides.push_back(Replace(0, 15, 4, 0x64, 0x18181818)); },
       EFI_UNSUPPORTED},
      {"rank offset moved", [](auto& L) { L.Overrides.push_back(Reg(1, 19, 3, 0x120, 1 << 2)); },
       EFI_NOT_READY},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::MemoryLayout L = fixture::TwoSocketLayout();
    // The change must come before Decoded is constructed, because its constructor generates the
    // uncore registers from the layout.
    C.Apply(L);
    Decoded D(L);
    EXPECT_EQ(D.Scan(), C.Want);
  }
}

TEST(Decode, ConfigurationCheckSkipsWhatIsNotDecoded) {
  // Open page and mode bits only matter on a home agent with memory behind it; SAD bit 26 only
  // up to the first rule that is not enabled.
  sim::MemoryLayout L;
  L.Sockets = 1;
  L.HomeAgents = 2;
  // Only socket 0's home agent 0 is a target of the region, so home agent 1 has no memory behind
  // it.
  L.Regions = {{8 * kGiB, true, true, {{0, 0}}, {}}};
  L.Ranks = {{{0, 1, 2, 3}, kGiB}};
  L.Overrides = {Replace(0, 22, 0, 0x7C, 0), // open page on the home agent without memory
                 Reg(0, 18, 4, 0x80, 0xE0), Reg(0, 15, 4, 0x68, 1 << 26)};
  Decoded D(L);
  EXPECT_EQ(D.Scan(), EFI_SUCCESS);
  EXPECT_EQ(D.Host->SocketInfo[0].HomeAgentInfo[1].ClosedPage, 0);
  // The bit is still kept in SadA7 for rule 1, though the scan did not fail on it.
  EXPECT_EQ(D.Host->SadA7[1], 1);
}

TEST(Decode, HostKeepsWhatWasReadBeforeAFailure) {
  sim::MemoryLayout L = fixture::TwoSocketLayout();
  L.Overrides.push_back(Replace(1, 18, 0, 0x90, 0));
  Decoded D(L);
  ASSERT_EQ(D.Scan(), EFI_LOAD_ERROR);
  EXPECT_EQ(D.Host->SadRule[2].Enabled, 1);
  EXPECT_EQ(D.Host->SocketInfo[0].HomeAgentInfo[0].TadRule[1].Valid, 1);
  EXPECT_EQ(D.Host->SocketInfo[1].HomeAgentInfo[0].NodeId, 1);
  // Copied to a local first because EXPECT_EQ takes its arguments by reference, which cannot bind
  // to an unaligned field.
  const UINT32 Limit = D.Host->SocketInfo[1].HomeAgentInfo[0].TadRule[0].Limit; // unaligned
  // Socket 1's TAD rules stay zero: the scan stopped after reading its node id and before storing
  // them.
  EXPECT_EQ(Limit, 0u);
  EXPECT_EQ(D.Host->ReverseMap[0].Used, 0);
}

TEST(Decode, DumpLines) {
  struct Case {
    unsigned Sockets, HomeAgents;
    uint32_t Cpuid;
    size_t Lines;
  } Cases[] = {
      {2, 2, 0x306F2, 148}, // 20 + 2 * 2 * (12 + 4 * 5)
      {1, 1, 0x406F1, 52},
      {4, 1, 0x306F2, 148},
      {2, 2, 0x50654, 20}, // the scan stops at CPUID: only the SAD table, zero
  };
  // Line counts are 20 SAD lines, then 32 per enabled home agent: 12 TAD lines and 5 for each of
  // four channels, even where two home agents have two channels each. For example, 20 + 1 x 32 =
  // 52 for one socket with one home agent.
  for (const auto& C : Cases) {
    sim::MemoryLayout L = Layout(C.Sockets, C.HomeAgents);
    L.CpuidEax = C.Cpuid;
    Decoded D(L);
    // The result is ignored because the Skylake case fails, yet the dump must still print whatever
    // HOST holds.
    D.Scan();
    DumpAddressMap(D.Host.get());
    const auto Lines = D.Lines();
    ASSERT_EQ(Lines.size(), C.Lines);
    for (const auto& Line : Lines) {
      EXPECT_EQ(Line.back(), '\t');
    }
    // Only the failed-scan case has exactly 20 lines; nothing was read into HOST, so its first SAD
    // line is all zeros.
    if (C.Lines == 20) {
      EXPECT_EQ(Lines[0], "0\t0\t0\t0\t0\t0\t0\t0\t");
    }
  }

  // Two sockets: the SAD list alternates, the TAD line shows channel-offset-offset and the RIR
  // line rank-offset.
  Decoded D(fixture::TwoSocketLayout());
  ASSERT_EQ(D.Scan(), EFI_SUCCESS);
  DumpAddressMap(D.Host.get());
  const auto Lines = D.Lines();
  ASSERT_EQ(Lines.size(), 20u + 2 * 32);
  EXPECT_EQ(Lines[2], "0\t1\t0\t1\t0\t1\t0\t1\t");
  EXPECT_EQ(Lines[21], "0-0-20\t1-0-20\t2-0-20\t3-0-20\t");
  EXPECT_EQ(Lines[32], "0-0\t1-0\t2-0\t3-0\t0-0\t0-0\t0-0\t0-0\t");
}

} // namespace

namespace {

TEST(Layout, BoardLayoutsTheRegistersCannotExpressAreRefused) {
  // Two 1 GiB ranks per channel hold 0x80000000 bytes. A 4 GiB region spread over one socket's
  // four channels gives each only 0x40000000, the mismatch the fourth case expects.
  const nlohmann::json Ranks = {{{"ranks", {0, 1}}, {"rank_size", "1GiB"}}};
  struct Case {
    nlohmann::json Memory;
    std::string Reason;
  } Cases[] = {
      {{{"sockets", 3}}, "sockets must be 1, 2 or 4"},
      {{{"region", nlohmann::json::array()}}, "unknown key \"region\""},
      {{{"home_agents", 2}, {"regions", {{{"size", "8GiB"}, {"channels", {0, 2}}}}}},
       "channel 2 is not a channel"},
      {{{"sockets", 1}, {"regions", {{{"size", "4GiB"}}}}, {"ranks", Ranks}},
       "its ranks hold 0x80000000 bytes but the regions give it 0x40000000"},
      // Channel 0 of socket 0 already holds 2 GiB when the four-way range starts at 2 GiB.
      {{{"regions",
         {{{"size", "2GiB"}, {"targets", {{0, 0}}}, {"channels", {0}}}, {{"size", "16GiB"}}}},
        {"ranks", Ranks}},
       "needs a TAD offset that is negative"},
      {{{"sockets", 1}, {"regions", {{{"size", "100MiB"}}}}}, "multiple of 64 MiB"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Memory.dump());
    try {
      // A layout that FromJson accepts reaches ADD_FAILURE. A refused one must throw
      // std::runtime_error whose message contains the reason as a substring.
      sim::Board::FromJson({{"name", "t"}, {"memory", C.Memory}});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& E) {
      EXPECT_NE(std::string(E.what()).find(C.Reason), std::string::npos) << E.what();
    }
  }
}

} // namespace
