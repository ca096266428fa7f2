// EarlyVideoPei's video memory POST on the display controller's memory model, one benchmark per
// board in boards/video/: wall time per POST (the benchmark's own figure) and, as counters,
//   engine_runs     test-engine runs the POST started
//   simulated_ms    simulated time the POST took (register-window reads cost a microsecond,
//                   delays run on the ACPI timer)
//   gave_up         0 when the POST calibrated, else the bound it reached (early_video.h)
#include <benchmark/benchmark.h>

#include <filesystem>

#include "sim/board/board.h"
#include "tests/video/post_rig.h"

namespace {

void BM_MemoryPost(benchmark::State& State, const std::string& Path) {
  const nlohmann::json Video = sim::Board::Load(Path).Raw["video"];
  double EngineRuns = 0, SimulatedMs = 0, GaveUp = 0;
  for (auto _ : State) {
    video_test::PostRig R(Video);
    R.Post();
    EngineRuns = static_cast<double>(R.Params.EngineRuns);
    SimulatedMs = R.SimulatedMs;
    GaveUp = R.Params.GaveUp;
  }
  State.counters["engine_runs"] = EngineRuns;
  State.counters["simulated_ms"] = SimulatedMs;
  State.counters["gave_up"] = GaveUp;
}

const bool Registered = [] {
  for (const auto& Entry : std::filesystem::directory_iterator(VYR_SOURCE_DIR "/boards/video")) {
    benchmark::RegisterBenchmark(("MemoryPost/" + Entry.path().stem().string()).c_str(),
                                 BM_MemoryPost, Entry.path().string())
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

} // namespace
