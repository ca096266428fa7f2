// The PEI phase of the default board on the simulated display path: IpmiPpiProbePei and
// EarlyVideoPei, one boot, wall time per boot. Counters from the display controller model (the
// whole EarlyVideoPei run, bring-up and splash):
//   window_writes        CPU writes that reached video memory through the legacy window
//   bank_register_writes writes to CRA5, 0x3CB and 0x3CD (three per bank selection)
//   port_writes          writes to the controller's VGA ports
//   least_writes         the visible frame buffer as 32-bit writes (800 x 600)
//   least_bank_writes    each of its 30 banks selected once, three registers each
#include <benchmark/benchmark.h>

#include "sim/session.h"
#include "sim/video/display_controller.h"

static void BM_PeiPhaseDefaultBoard(benchmark::State& State) {
  nlohmann::json Raw = sim::Board::Load(VYR_SOURCE_DIR "/boards/default.json").Raw;
  Raw["modules"] = {"IpmiPpiProbePei", "EarlyVideoPei"};
  Raw["applications"] = nlohmann::json::array();
  const sim::Board Board = sim::Board::FromJson(Raw, "default board, PEI modules only");
  sim::DisplayController::Counters Count;
  for (auto _ : State) {
    sim::Session S(Board, VYR_MODULE_DIR);
    S.Boot();
    if (!S.Display) {
      State.SkipWithError("no display controller");
      return;
    }
    Count = S.Display->Count;
  }
  State.counters["window_writes"] = static_cast<double>(Count.WindowWrites);
  State.counters["bank_register_writes"] = static_cast<double>(Count.BankRegisterWrites);
  State.counters["port_writes"] = static_cast<double>(Count.PortWrites);
  State.counters["least_writes"] = 800.0 * 600.0;
  State.counters["least_bank_writes"] = 30 * 3;
}
BENCHMARK(BM_PeiPhaseDefaultBoard)->Unit(benchmark::kMillisecond);
