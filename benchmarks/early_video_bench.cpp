// EarlyVideoPei's whole run (bring-up, mode set, splash) on the fake board of its tests, with the
// bus transactions it makes against the least the picture needs. Counters:
//   window_writes, window_bytes   writes through the A-segment window and the bytes they carry
//   bc_segment_writes             writes to the B and C segments (ClearScreen zeroes them too)
//   bank_selections               SetBank calls (three port writes each)
//   io_writes                     every port write
//   least_writes                  the visible frame buffer as 32-bit writes (800 x 600)
//   least_bank_selections         each bank of the visible frame buffer selected once
//   drawn_pixels                  pixels of the picture that are not black
#include <benchmark/benchmark.h>

#include "early_video/early_video.h"
#include "tests/early_video/fake_video_board.h"

static void BM_EarlyVideoSplash(benchmark::State& State) {
  std::vector<std::string> Lines;
  fake::PeiWithDebug Pei(&Lines);
  fake::VideoBoard Last;
  for (auto _ : State) {
    fake::VideoBoard Board;
    Board.AddDefaultPath();
    HostSetHwHooks(Board.Hooks());
    const EFI_STATUS Status = _ModuleEntryPoint(nullptr, &Pei.Pointer);
    HostSetHwHooks(nullptr);
    if (Status != EFI_SUCCESS) {
      State.SkipWithError("the module failed");
      return;
    }
    Last = std::move(Board);
  }
  uint64_t Drawn = 0;
  for (uint32_t Y = 0; Y < 600; Y++) {
    for (uint32_t X = 0; X < 800; X++) {
      Drawn += Last.Pixel32(X, Y) != 0 ? 1 : 0;
    }
  }
  State.counters["window_writes"] = static_cast<double>(Last.WindowWrites);
  State.counters["window_bytes"] = static_cast<double>(Last.WindowWriteBytes);
  State.counters["bc_segment_writes"] = static_cast<double>(Last.SegmentBCWrites);
  State.counters["bank_selections"] = static_cast<double>(Last.BankSelections.size());
  State.counters["io_writes"] = static_cast<double>(Last.IoWrites);
  State.counters["least_writes"] = 800.0 * 600.0;
  State.counters["least_bank_selections"] = (800 * 600 * 4 + 0xFFFF) / 0x10000;
  State.counters["drawn_pixels"] = static_cast<double>(Drawn);
}
BENCHMARK(BM_EarlyVideoSplash)->Unit(benchmark::kMillisecond);
