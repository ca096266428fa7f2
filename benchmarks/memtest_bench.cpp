// The SMM memory-test handler on the default board's memory (32 ranks of 4 GiB), with a
// 256-descriptor memory map whose conventional descriptors come last, so every lookup walks the
// whole map: host time per SMI and per rank for commands 1 and 2.
//
//   ninja -C build memtest_bench MemTestSmm && build/benchmarks/memtest_bench
#include <benchmark/benchmark.h>

#include <fstream>

#include "sim/session.h"
#include "tools/memtest_client.h"

namespace {

nlohmann::json BenchBoard() {
  std::ifstream In(VYR_SOURCE_DIR "/boards/default.json");
  const nlohmann::json Default = nlohmann::json::parse(In, nullptr, true, true);
  nlohmann::json Descriptors = nlohmann::json::array();
  // 253 small reserved descriptors above the DRAM, then the three conventional ones.
  for (int I = 0; I < 253; I++) {
    Descriptors.push_back({{"type", 0}, {"start", (1ULL << 40) + 0x10000ULL * I}, {"pages", 16}});
  }
  Descriptors.push_back({{"type", 7}, {"start", 0}, {"pages", 0xA0}});
  Descriptors.push_back(
      {{"type", 7}, {"start", 0x100000}, {"pages", (0x80000000 - 0x100000) / 4096}});
  Descriptors.push_back({{"type", 7}, {"start", 4ULL << 30}, {"pages", (126ULL << 30) / 4096}});
  return {{"name", "memtest-bench"},
          {"modules", {"MemTestSmm"}},
          {"memory", Default.at("memory")},
          {"memory_map", {{"descriptors", Descriptors}}},
          {"max_boots", 1}};
}

void RunCommand(benchmark::State& State, uint8_t Command) {
  sim::Session S(sim::Board::FromJson(BenchBoard()), VYR_MODULE_DIR);
  bool Ran = false;
  S.AfterBoot = [&](sim::DxeCore& Core, sim::Machine& M, sim::SmmCore* Smm) {
    if (Smm == nullptr) {
      return;
    }
    // Plain memory behind the tested addresses: the figure is the handler's work, not the
    // fault model's.
    memtest::Client Client(Core, M, *Smm);
    size_t Ranks = 0;
    for (auto _ : State) {
      const memtest::Outcome O = Client.Run(Command);
      Ranks = O.Records.size() / 2;
      if (O.Result != EFI_SUCCESS) {
        State.SkipWithError("the command failed");
        break;
      }
    }
    State.counters["descriptors"] =
        static_cast<double>(Client.MemoryMap.size() / Client.DescriptorSize);
    State.counters["ranks"] = static_cast<double>(Ranks);
    // Host time of the handler per rank (the iteration also decodes the log).
    State.counters["handler_us_per_rank"] =
        static_cast<double>(Smm->SmiTime.count()) / 1000.0 /
        static_cast<double>(Smm->SmiCount * (Ranks == 0 ? 1 : Ranks));
    State.counters["handler_us_per_smi"] =
        static_cast<double>(Smm->SmiTime.count()) / 1000.0 / static_cast<double>(Smm->SmiCount);
    Ran = true;
  };
  S.Run(1);
  if (!Ran) {
    State.SkipWithError("MemTestSmm did not start");
  }
}

void BM_RankDataTest(benchmark::State& State) {
  RunCommand(State, 1);
}
void BM_AddressLineTest(benchmark::State& State) {
  RunCommand(State, 2);
}
BENCHMARK(BM_RankDataTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddressLineTest)->Unit(benchmark::kMicrosecond);

} // namespace
