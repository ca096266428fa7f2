// Address translation speed over decoded four-socket layouts, and the round-trip check of every
// rank on the largest record.
//
//   ninja -C build address_map_bench && build/bench/address_map_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "common/hw_access.h"
#include "common/module_globals.h"
#include "mem_rule_check/address_map.h"
#include "sim/core/log.h"
#include "sim/machine/machine.h"
#include "sim/uncore/memory_layout.h"

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return EFI_SUCCESS;
}
const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, FALSE};

namespace {

constexpr uint64_t kGiB = 1ULL << 30;

// Four sockets, one home agent with four channels of sixteen 1 GiB ranks (two eight-way rank
// rules), 2 GiB below the hole and the rest above, XOR interleave and channel hash: 256 GiB.
sim::MemoryLayout FourSocketLayout() {
  sim::MemoryLayout L;
  L.Sockets = 4;
  L.ChannelHash = true;
  L.Regions = {{2 * kGiB, true, true, {}, {}},
               {2 * kGiB, false, true, {}, {}},
               {254 * kGiB, true, false, {}, {}}};
  L.Ranks = {{{0, 1, 2, 3, 4, 5, 6, 7}, kGiB}, {{8, 9, 10, 11, 12, 13, 14, 15}, kGiB}};
  return L;
}

// The scan of a generated layout on a simulated machine.
std::unique_ptr<HOST> Scanned(const sim::MemoryLayout& Layout) {
  sim::Clock Clock;
  sim::Log Log(Clock);
  sim::Machine Machine(Clock, Log);
  sim::InstallUncore(Machine, sim::GenerateUncore(Layout));
  HostSetHwHooks(Machine.Hooks());
  auto Host = std::make_unique<HOST>();
  const EFI_STATUS Status = ScanAddressMap(Host.get());
  HostSetHwHooks(nullptr);
  return Status == EFI_SUCCESS ? std::move(Host) : nullptr;
}

// The largest record: 4 sockets x 2 home agents x 4 channels x 16 ranks, 1 GiB each (512 GiB),
// one SAD rule over all eight home agents. The registers cannot express four channels behind
// each of two home agents, so the record is filled as the scan would fill it.
std::unique_ptr<HOST> LargestHost() {
  auto H = std::make_unique<HOST>();
  H->SocketCount = 4;
  H->SadRule[0] = {1, 0, 1, 0, 512 * 16 - 1, {}};
  for (UINT8 N = 0; N < 8; N++) {
    H->SadTarget[0][N] = N; // node N: socket N & 3, home agent N >> 2
  }
  for (UINT8 S = 0; S < 4; S++) {
    H->SocketPresent[S] = 1;
    H->SocketInfo[S].HomeAgentCount = 2;
    H->SocketInfo[S].ChannelsPerHomeAgent = 4;
    for (UINT8 A = 0; A < 2; A++) {
      HOME_AGENT_INFO& Ha = H->SocketInfo[S].HomeAgentInfo[A];
      Ha.Enabled = 1;
      Ha.NodeId = static_cast<UINT8>(S + 4 * A);
      Ha.ClosedPage = 1;
      Ha.TadRule[0] = {1, 512 * 16 - 1, 0, 3, 3, {}};
      for (UINT8 C = 0; C < 4; C++) {
        Ha.TadTarget[0][C] = C;
        CHANNEL_INFO& Ch = Ha.ChannelInfo[C];
        for (UINT8 R = 0; R < 2; R++) {
          Ch.RirValid[R] = 1;
          Ch.RirWays[R] = 3;
          Ch.RirLimit[R] = static_cast<UINT16>(16 * R + 15);
          for (UINT8 N = 0; N < 8; N++) {
            Ch.RirTarget[R][N] = 8 * R + N;
            Ch.RirOffset[R][N] = 16 * R; // rule 1 starts at 8 GiB, 1 GiB into each rank
          }
        }
      }
    }
  }
  return BuildReverseMap(H.get()) == EFI_SUCCESS ? std::move(H) : nullptr;
}

struct RankAddress {
  UINT8 Socket, HomeAgent, Channel, Rank;
  UINT64 Address;
};

void BM_SystemToRank(benchmark::State& State) {
  const auto Host = Scanned(FourSocketLayout());
  if (!Host) {
    State.SkipWithError("the layout did not scan");
    return;
  }
  std::mt19937_64 Rng(1);
  std::uniform_int_distribution<UINT64> Address(4 * kGiB, 258 * kGiB - 1);
  std::vector<UINT64> Addresses(4096);
  for (auto& A : Addresses)
    A = Address(Rng);
  size_t I = 0;
  for (auto _ : State) {
    UINT8 S, A, C, R;
    UINT64 X;
    benchmark::DoNotOptimize(SystemToRank(Host.get(), Addresses[I++ & 4095], &S, &A, &C, &R, &X));
    benchmark::DoNotOptimize(X);
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SystemToRank);

void BM_RankToSystem(benchmark::State& State) {
  const auto Host = Scanned(FourSocketLayout());
  if (!Host) {
    State.SkipWithError("the layout did not scan");
    return;
  }
  std::mt19937_64 Rng(2);
  std::uniform_int_distribution<UINT64> Address(0, kGiB - 1);
  std::uniform_int_distribution<int> Index(0, 63);
  std::vector<RankAddress> Ranks(4096);
  for (auto& R : Ranks) {
    R = {static_cast<UINT8>(Index(Rng) & 3), 0, static_cast<UINT8>(Index(Rng) & 3),
         static_cast<UINT8>(Index(Rng) & 15), Address(Rng)};
  }
  size_t I = 0;
  for (auto _ : State) {
    const RankAddress& R = Ranks[I++ & 4095];
    benchmark::DoNotOptimize(
        RankToSystem(Host.get(), R.Socket, R.HomeAgent, R.Channel, R.Rank, R.Address));
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_RankToSystem);

// 4 x 1 x 4 x 16 ranks from the registers, and the 4 x 2 x 4 x 16 record.
void BM_VerifyRankRoundTrip(benchmark::State& State) {
  const auto Host = State.range(0) == 0 ? Scanned(FourSocketLayout()) : LargestHost();
  if (!Host || VerifyRankRoundTrip(Host.get()) != EFI_SUCCESS) {
    State.SkipWithError("the layout does not verify");
    return;
  }
  for (auto _ : State) {
    benchmark::DoNotOptimize(VerifyRankRoundTrip(Host.get()));
  }
  State.counters["ranks"] = State.range(0) == 0 ? 256 : 512;
}
BENCHMARK(BM_VerifyRankRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ScanAddressMap(benchmark::State& State) {
  sim::Clock Clock;
  sim::Log Log(Clock);
  sim::Machine Machine(Clock, Log);
  sim::InstallUncore(Machine, sim::GenerateUncore(FourSocketLayout()));
  HostSetHwHooks(Machine.Hooks());
  auto Host = std::make_unique<HOST>();
  for (auto _ : State) {
    benchmark::DoNotOptimize(ScanAddressMap(Host.get()));
  }
  HostSetHwHooks(nullptr);
}
BENCHMARK(BM_ScanAddressMap)->Unit(benchmark::kMicrosecond);

} // namespace
