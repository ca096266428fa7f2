// vyrsim memtest: boots a board, then acts as a memory-test client: one command through the SMM
// memory-test service's mailbox and software SMI 0x88, and the log records it wrote, decoded.
#include <iostream>

#include "sim/session.h"
#include "tools/command.h"
#include "tools/memtest_client.h"

namespace vyrsim {

// Registers the memtest subcommand and returns it together with the action that main runs only
// when this subcommand was parsed.
Command AddMemtestCommand(CLI::App& Parent) {
  struct Options {
    std::string Board = "boards/default.json";
    std::string Modules = VYR_MODULE_DIR;
    int Command = 1;
    bool Verbose = false;
  };
  // The options live in a shared object because CLI11 writes parsed values into these fields, and
  // the run lambda, which outlives this function, captures the same pointer by value.
  auto O = std::make_shared<Options>();
  CLI::App* Sub = Parent.add_subcommand(
      "memtest", "boot a board, then run one memory-test command through SMI 0x88");
  Sub->add_option("-b,--board", O->Board, "board file (JSON)");
  Sub->add_option("-m,--modules", O->Modules, "folder with the modules' host builds");
  // The check admits only 1, 2 and 255, so the uint8_t casts below never truncate the value.
  Sub->add_option("-c,--command", O->Command, "1 rank data test, 2 address-line test, 255 lock")
      ->check(CLI::IsMember({1, 2, 255}));
  Sub->add_flag("-v,--verbose", O->Verbose, "echo the boot log");

  return {Sub, [O]() -> int {
            sim::Session S(sim::Board::Load(O->Board), O->Modules);
            if (O->Verbose) {
              S.TheLog.Echo = [](const std::string& Line) { std::cout << Line << "\n"; };
            }
            std::optional<memtest::Outcome> Got;
            // This message covers a boot that never reached AfterBoot; each failure path below
            // replaces it with its own reason.
            std::string Problem = "the boot did not complete";
            // The hook captures Got and Problem by reference, which holds because S.Run calls it
            // before this lambda returns.
            S.AfterBoot = [&](sim::DxeCore& Core, sim::Machine& M, sim::SmmCore* Smm) {
              if (Smm == nullptr) {
                Problem = "no SMM driver started";
                return;
              }
              try {
                // The constructor throws when the service is missing or the address scan fails;
                // the catch below turns that into Problem.
                memtest::Client Client(Core, M, *Smm);
                const sim::DramFaults Faults = sim::ParseDramFaults(S.TheBoard.Raw);
                // The DRAM model goes in before Run, so the handler's memory accesses meet the
                // board's faults.
                Client.InstallDram(Faults);
                std::cout << "memory faults: " << Faults.Describe() << "\n";
                Got = Client.Run(static_cast<uint8_t>(O->Command));
              } catch (const std::exception& E) {
                Problem = E.what();
              }
            };
            S.Run(1);
            // Got stays empty when the boot did not complete, SMM was absent or the client threw.
            if (!Got) {
              std::cerr << "error: " << Problem << "\n";
              return 1;
            }
            for (const auto& R : Got->Records) {
              std::cout << R.Text << "\n";
            }
            for (const auto& Line : memtest::Summary(static_cast<uint8_t>(O->Command), *Got)) {
              std::cout << Line << "\n";
            }
            // Integer division truncates: 1999 ns prints as 1 us.
            std::cout << "  handler time: " << Got->HostNanoseconds / 1000 << " us (host CPU)\n";
            return 0;
          }};
}

} // namespace vyrsim
