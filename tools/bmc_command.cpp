// vyrsim bmc: the board's BMC as a process that a QEMU guest reaches through QEMU's emulated KCS
// interface (the external-BMC device connects to --listen). It keeps the BMC's state for as long
// as it runs, across the guest's resets, and appends every exchange to the transcript.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "sim/bmc/chassis_services.h"
#include "sim/bmc_kcs/extern_front_end.h"
#include "sim/bmc_lan/lan_front_end.h"
#include "sim/bmc_process/bmc_server.h"
#include "sim/board/board.h"
#include "tools/command.h"

namespace vyrsim {

// OnSignal sets this flag on SIGINT or SIGTERM, and Server.Run is handed its address. It is
// volatile sig_atomic_t because the handler writes it while the main loop reads it.
static volatile std::sig_atomic_t gStop = 0;
static void OnSignal(int) {
  gStop = 1;
}

// Listen is the only required option. An empty Lan means no IPMI-over-LAN front end is started.
struct BmcOptions {
  std::string Listen;
  std::string Lan;
  std::string BoardPath = "boards/default.json";
  std::string Transcript = "out/bmc-transcript.txt";
};

// The steps run in this order: load the board, configure the BMC, open the transcript, then add
// the KCS front end and the optional LAN front end. After that it installs the signal handlers and
// serves until stopped. Any failure before serving leaves as an exception.
static int RunBmc(const BmcOptions& O) {
  const sim::Board TheBoard = sim::Board::Load(O.BoardPath);
  sim::Clock TheClock;
  sim::Log TheLog(TheClock);
  TheLog.Echo = [](const std::string& Line) { std::cout << Line << std::endl; };
  sim::Bmc TheBmc(TheClock, TheLog);
  TheBoard.ConfigureBmc(TheBmc);

  // A bare file name has an empty parent, so no folder is created for it.
  const auto Parent = std::filesystem::path(O.Transcript).parent_path();
  if (!Parent.empty()) {
    std::filesystem::create_directories(Parent);
  }
  // The default open mode truncates, so each run starts a fresh transcript.
  std::ofstream Transcript(O.Transcript);
  if (!Transcript) {
    throw std::runtime_error("cannot write " + O.Transcript);
  }
  sim::BmcHost Host(TheBmc, TheClock, TheLog, &Transcript);
  sim::BmcServer Server;
  uint16_t Port = 0;
  const int ListenFd = sim::ListenLoopback(O.Listen, Port);
  auto Kcs = std::make_unique<sim::ExternKcsFrontEnd>(Host, ListenFd);
  // An operator's chassis control reaches the guest as QEMU's reset and power-off requests.
  TheBmc.Service<sim::ChassisPower>().OnControl = [Kcs = Kcs.get()](uint8_t Action) {
    // Actions 2 and 3 both become a reset, 0 a power-off and 5 a graceful shutdown. Any other
    // action is dropped.
    if (Action == 2 || Action == 3)
      Kcs->SendControl({sim::kExternReset});
    else if (Action == 0)
      Kcs->SendControl({sim::kExternPowerOff});
    else if (Action == 5)
      Kcs->SendControl({sim::kExternGracefulShutdown});
  };
  // After the move Kcs is empty. The lambda above holds the raw pointer taken before the move,
  // which now points at the object Server owns.
  Server.Add(std::move(Kcs));
  const std::string Address = O.Listen.substr(0, O.Listen.rfind(':'));
  Host.Event("bmc", "board " + TheBoard.Name + ": KCS (QEMU external BMC) listening on " + Address +
                        ":" + std::to_string(Port));
  // The LAN settings come from the board's "bmc" object, or from an empty object when the board
  // has none.
  if (!O.Lan.empty()) {
    auto Lan = std::make_unique<sim::lan::LanFrontEnd>(
        Host, sim::lan::LanConfig::FromJson(TheBoard.Raw.value("bmc", nlohmann::json::object())),
        O.Lan);
    Host.Event("bmc", "IPMI over LAN (RMCP) listening on " + O.Lan.substr(0, O.Lan.rfind(':')) +
                          ":" + std::to_string(Lan->Port()));
    Server.Add(std::move(Lan));
  }

  // Value-initialising the struct leaves the signal mask empty and no flags set.
  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);
  Server.Run(&gStop);

  // Each transcript entry counts as one exchange.
  Host.Event("bmc", "stopped after " + std::to_string(TheBmc.Transcript().size()) + " exchanges");
  for (const auto& Fact : TheBmc.Facts()) {
    std::cout << "  BMC knows " << Fact << "\n";
  }
  return 0;
}

// Options is shared so that the values CLI11 writes at parse time are the same ones the Run lambda
// reads later, after this function has returned.
Command AddBmcCommand(CLI::App& Parent) {
  auto Options = std::make_shared<BmcOptions>();
  CLI::App* Sub = Parent.add_subcommand(
      "bmc", "serve the board's BMC to a QEMU guest over QEMU's external-BMC protocol");
  Sub->add_option("--listen", Options->Listen,
                  "loopback address and port QEMU connects to (127.0.0.1:PORT; port 0 picks one)")
      ->required();
  Sub->add_option("--lan", Options->Lan,
                  "also serve IPMI over LAN (ipmitool -I lan) on this loopback UDP address and "
                  "port (127.0.0.1:PORT; port 0 picks one)");
  Sub->add_option("-b,--board", Options->BoardPath, "board file (JSON) whose BMC is served");
  Sub->add_option("-t,--transcript", Options->Transcript,
                  "file the exchanges are written to as they happen");
  return Command{Sub, [Options] { return RunBmc(*Options); }};
}

} // namespace vyrsim
