// Round trips to the BMC process over QEMU's external-BMC protocol: the host's end
// (ExternBmcClient, what QEMU's device does for the guest's KCS requests) sends Get Device ID over
// a loopback TCP connection to the KCS front end, served by the BMC process's poll loop on its
// own thread with the default board's BMC. The figure is round trips per second; QEMU's KCS
// register emulation and the guest's polling come on top of it in a real run.
//
//   ninja -C build bmc_link_bench && build/benchmarks/bmc_link_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "sim/bmc_kcs/extern_client.h"
#include "sim/bmc_kcs/extern_front_end.h"
#include "sim/bmc_process/bmc_server.h"
#include "sim/board/board.h"

namespace {

void BM_KcsExternRoundTrip(benchmark::State& State) {
  const sim::Board TheBoard = sim::Board::Load(VYR_SOURCE_DIR "/boards/default.json");
  sim::Clock TheClock;
  sim::Log TheLog(TheClock);
  sim::Bmc TheBmc(TheClock, TheLog);
  TheBoard.ConfigureBmc(TheBmc);
  sim::BmcHost Host(TheBmc, TheClock, TheLog, nullptr);
  sim::BmcServer Server;
  uint16_t Port = 0;
  Server.Add(
      std::make_unique<sim::ExternKcsFrontEnd>(Host, sim::ListenLoopback("127.0.0.1:0", Port)));
  std::atomic<bool> Stop = false;
  std::thread Serve([&] {
    while (!Stop) {
      Server.Step(20);
    }
  });
  {
    sim::ExternBmcClient Client("127.0.0.1:" + std::to_string(Port));
    for (auto _ : State) {
      const sim::BmcReply Reply = Client.Send(0x06, 0, 0x01, {});
      if (!Reply.Answered || Reply.CompletionCode != 0) {
        State.SkipWithError("Get Device ID not answered");
        break;
      }
    }
  }
  Stop = true;
  Serve.join();
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_KcsExternRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
