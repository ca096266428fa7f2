// The default board's whole boot loop: its BMC holds a BIOS configuration request, so the first
// boot applies it and resets, the second reports it and the third finds it equal. Counters: how
// many boots ran, how many ended in a reset, the first boot that changed nothing, and the simulated
// time.
#include <benchmark/benchmark.h>

#include "sim/session.h"

static void BM_DefaultBoardBootLoop(benchmark::State& State) {
  const sim::Board Board = sim::Board::Load(VYR_SOURCE_DIR "/boards/default.json");
  const int Boots = Board.Raw.value("boots", 1);
  int Resets = 0, Quiet = 0, Ran = 0;
  uint64_t SimulatedNs = 0;
  for (auto _ : State) {
    sim::Session S(Board, VYR_MODULE_DIR);
    const auto Reports = S.Run(Boots);
    if (S.ResetLoop()) {
      State.SkipWithError("the default board did not settle");
      return;
    }
    Resets = Quiet = 0;
    Ran = static_cast<int>(Reports.size());
    SimulatedNs = 0;
    for (const auto& R : Reports) {
      Resets += R.Reset ? 1 : 0;
      if (Quiet == 0 && !R.Reset && R.VariableChanges.empty()) {
        Quiet = R.Number;
      }
      SimulatedNs += R.SimulatedNs;
    }
    benchmark::DoNotOptimize(Reports.data());
  }
  State.counters["boots"] = Ran;
  State.counters["resets"] = Resets;
  State.counters["first_quiet_boot"] = Quiet;
  State.counters["simulated_ms"] = static_cast<double>(SimulatedNs) / 1e6;
}
BENCHMARK(BM_DefaultBoardBootLoop)->Unit(benchmark::kMillisecond);
