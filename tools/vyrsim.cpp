// vyrsim: boots the firmware modules on a simulated board and leaves what an engineer wants to
// look at: the boot log, the BMC transcript and the variables as the boot left them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "sim/bmc/cpu_dimm_inventory.h"
#include "sim/bmc/inventory_services.h"
#include "sim/bmc_kcs/extern_client.h"
#include "sim/session.h"
#include "sim/smbios/inventory_summary.h"
#include "sim/video/renderer.h"
#include "tools/command.h"
#include "tools/memtest_client.h"

namespace fs = std::filesystem;

// Replaces the file with Text; checking the stream after the write catches both a failed open and
// a failed write, and either one throws.
static void WriteFile(const fs::path& Path, const std::string& Text) {
  std::ofstream Out(Path);
  Out << Text;
  if (!Out) {
    throw std::runtime_error("cannot write " + Path.string());
  }
}

// The boot against a BMC process (vyrsim bmc --listen) instead of the board's own BMC: every
// request goes over the external-BMC stream QEMU uses, and each boot starts with the host's
// "working" power-state report, by which the BMC process counts boots.
static void UseBmcProcess(sim::Session& S, const std::string& Address) {
  // A single client, shared by both hooks, carries the power-state report and every later request
  // over the same stream.
  auto Client = std::make_shared<sim::ExternBmcClient>(Address);
  S.TheBmc.Remote = [Client](uint8_t NetFn, uint8_t Lun, uint8_t Cmd,
                             const std::vector<uint8_t>& Request) {
    return Client->Send(NetFn, Lun, Cmd, Request);
  };
  S.BeforePei = [Client](sim::PeiCore&, sim::Machine&) {
    Client->Send(0x06, 0, 0x06, {0x80, 0x00}); // Set ACPI Power State: S0/G0, device unchanged
  };
}

// Runs the boots, writes the output files and prints the summary; returns 0, or 3 for a reset
// loop, and throws on a wrong module folder or a failed write, which main turns into 2.
static int Boot(const std::string& BoardPath, const std::string& OutDir,
                const std::string& ModuleDir, bool Quiet, int MinBoots,
                const std::string& BmcAddress) {
  sim::Session S(sim::Board::Load(BoardPath), ModuleDir);
  if (!BmcAddress.empty()) {
    UseBmcProcess(S, BmcAddress);
  }
  if (!Quiet) {
    S.TheLog.Echo = [](const std::string& Line) { std::cout << Line << "\n"; };
  }
  // After each boot that completes, a memory-test client runs commands 1 and 2; the last boot's
  // outcome is shown.
  std::vector<std::string> MemTest;
  S.AfterBoot = [&](sim::DxeCore& Core, sim::Machine& M, sim::SmmCore* Smm) {
    // Cleared at the start of each boot, so only the last completed boot's lines survive; a boot
    // without SMM leaves MemTest empty, and the memory-test section is then skipped.
    MemTest.clear();
    if (Smm == nullptr) {
      return;
    }
    try {
      memtest::Client Client(Core, M, *Smm);
      Client.InstallDram(sim::ParseDramFaults(S.TheBoard.Raw));
      // Both commands use one client, and each Run prepares the mailbox and an empty log again.
      for (uint8_t Command : {1, 2}) {
        for (auto& Line : memtest::Summary(Command, Client.Run(Command))) {
          MemTest.push_back(std::move(Line));
        }
      }
    } catch (const std::exception& E) {
      // A throwing constructor or Run becomes a line of output instead of stopping the boot.
      MemTest.push_back("memory test not run: " + std::string(E.what()));
    }
  };
  // The boot count is the larger of -n and the board's own count: -n 1 with Boots 3 runs 3 boots.
  const auto Reports = S.Run(std::max(MinBoots, S.TheBoard.Boots));
  // A first boot that started no module while some were missing means ModuleDir holds no builds.
  if (!Reports.empty() && Reports[0].Started.empty() && !Reports[0].Missing.empty()) {
    throw std::runtime_error(ModuleDir + ": none of the board's modules is built there");
  }

  fs::create_directories(OutDir);
  WriteFile(fs::path(OutDir) / "boot.log", S.TheLog.Text());
  WriteFile(fs::path(OutDir) / "bmc-transcript.txt", S.TheBmc.TranscriptText());
  WriteFile(fs::path(OutDir) / "variables.json", S.Variables.ToJson().dump(2) + "\n");

  std::cout << "\n=== Summary: board " << S.TheBoard.Name << " ===\n";
  for (const auto& R : Reports) {
    // Dividing by 1000000.0 keeps fractions: 2500000 ns prints as 2.5 ms.
    std::cout << "boot " << R.Number << " (" << R.SimulatedNs / 1000000.0 << " ms simulated)"
              << (R.Reset ? ", ended in a reset: " + *R.Reset : ", complete") << "\n";
    for (const auto& Line : R.Started)
      std::cout << "  module " << Line << "\n";
    for (const auto& Line : R.Missing)
      std::cout << "  module " << Line << ": not built\n";
    for (const auto& Line : R.Applications)
      std::cout << "  application " << Line << "\n";
    for (const auto& Line : R.VariableChanges)
      std::cout << "  variable " << Line << "\n";
    if (R.VariableChanges.empty())
      std::cout << "  no variable changed\n";
    for (const auto& Line : R.Leaks)
      std::cout << "  pool not freed: " << Line << "\n";
  }
  if (!MemTest.empty()) {
    std::cout << "Memory test through SMI 0x88 after the last boot:\n";
    for (const auto& Line : MemTest)
      std::cout << "  " << Line << "\n";
  }
  std::cout << "BMC exchanges: " << S.TheBmc.Transcript().size() << "\n";
  if (!BmcAddress.empty())
    std::cout << "  the BMC process at " << BmcAddress << " holds the BMC's state\n";
  // With a BMC process the facts live in that process, so the local list is swapped for an empty
  // one.
  for (const auto& Fact : BmcAddress.empty() ? S.TheBmc.Facts() : std::vector<std::string>{})
    std::cout << "  BMC knows " << Fact << "\n";
  const auto& CpuDimm = S.TheBmc.Service<sim::CpuDimmInventory>();
  // SMBIOS output, both the summary and smbios.bin, comes only from the last boot, and only when
  // it built a table.
  if (!Reports.empty() && Reports.back().Smbios) {
    std::cout << "\n=== Platform inventory (SMBIOS table and BMC, last boot) ===\n"
              << sim::InventorySummary(*Reports.back().Smbios, CpuDimm);
    const auto Dump = Reports.back().Smbios->Dump();
    std::ofstream Bin(fs::path(OutDir) / "smbios.bin", std::ios::binary);
    Bin.write(reinterpret_cast<const char*>(Dump.data()),
              static_cast<std::streamsize>(Dump.size()));
    if (!Bin) {
      throw std::runtime_error("cannot write " + (fs::path(OutDir) / "smbios.bin").string());
    }
  }
  // The PCIe page comes first, then the CPU and DIMM page, and the same text goes to the screen
  // and to the file.
  const std::string Inventory = S.TheBmc.Service<sim::PcieInventory>().Page() + CpuDimm.Page();
  std::cout << "\n=== BMC inventory (as the BMC's web page lists it) ===\n" << Inventory;
  WriteFile(fs::path(OutDir) / "bmc-inventory.txt", Inventory);
  std::cout << "Wrote " << OutDir << "/boot.log, " << OutDir << "/bmc-transcript.txt, " << OutDir
            << "/variables.json, " << OutDir << "/bmc-inventory.txt, " << OutDir
            << "/smbios.bin (dmidecode --from-dump " << OutDir << "/smbios.bin)\n";
  // What the board's display shows at the end of the last boot.
  if (S.Display) {
    const sim::Screen Shown = sim::RenderScreen(*S.Display);
    // When rendering yields no picture, Shown.Error holds the reason.
    if (Shown.Picture) {
      sim::WritePng(*Shown.Picture, (fs::path(OutDir) / "splash.png").string());
      std::cout << "Wrote " << OutDir << "/splash.png (" << Shown.Mode << ")\n";
    } else {
      std::cout << "Screen: nothing to show: " << Shown.Error << "\n";
    }
  }
  // The reset loop is checked last so every file and summary is already written before exit code
  // 3.
  if (S.ResetLoop()) {
    std::cerr << "error: reset loop: the board was still resetting after " << Reports.size()
              << " boots: " << S.ResetLoopText() << "\n";
    return 3;
  }
  return 0;
}

// A refused option is shown with the usage line, as other tools do.
static std::string UsageFailure(const CLI::App* Failed, const CLI::Error& E) {
  std::string Usage = Failed->help();
  // Keeps only the line from "Usage:" up to the next newline; if no newline follows, substr takes
  // the rest, and with no "Usage:" the line is empty.
  const size_t At = Usage.find("Usage:");
  Usage = At == std::string::npos ? std::string() : Usage.substr(At, Usage.find('\n', At) - At);
  return std::string(E.what()) + "\n" + Usage + "\nRun with --help for more information.\n";
}

int main(int argc, char** argv) {
  CLI::App App{"Boot the firmware modules on a simulated two-socket server"};
  // Zero or one subcommand is allowed, and none means a boot.
  App.require_subcommand(0, 1);
  std::string BoardPath = "boards/default.json";
  std::string OutDir = "out";
  std::string ModuleDir = VYR_MODULE_DIR;
  bool Quiet = false;
  int MinBoots = 1;
  std::string BmcAddress;
  auto* BootCmd = App.add_subcommand("boot", "boot a board (the default command)");
  // Both the top-level app and the boot subcommand bind the same variables, so vyrsim -b x and
  // vyrsim boot -b x act alike.
  for (CLI::App* A : {static_cast<CLI::App*>(&App), BootCmd}) {
    A->add_option("-b,--board", BoardPath, "board file (JSON)")->check(CLI::ExistingFile);
    A->add_option("-o,--out", OutDir, "folder for boot.log, bmc-transcript.txt, variables.json");
    A->add_option("-m,--modules", ModuleDir, "folder with the modules' host builds")
        ->check(CLI::ExistingDirectory);
    A->add_flag("-q,--quiet", Quiet, "print only the summary");
    A->add_option("-n,--boots", MinBoots, "power-cycle until at least this many boots have run")
        ->check(CLI::Range(1, 1000000));
    A->add_option("--bmc", BmcAddress,
                  "boot against a BMC process (vyrsim bmc --listen) at 127.0.0.1:PORT");
    // A refused option is shown with the usage line, as other tools do.
    A->failure_message(UsageFailure);
  }
  // The other commands, one file each.
  const std::vector<vyrsim::Command> Commands = {
      vyrsim::AddBrowseCommand(App),
      vyrsim::AddBmcCommand(App),
      vyrsim::AddSoakCommand(App),
      vyrsim::AddMemtestCommand(App),
  };
  // On a parse error or --help this macro returns from main with CLI11's exit code.
  CLI11_PARSE(App, argc, argv);
  try {
    // The boot subcommand is not in Commands, so parsing it falls through to Boot like no
    // subcommand at all.
    for (const auto& C : Commands) {
      if (C.Sub->parsed()) {
        return C.Run();
      }
    }
    return Boot(BoardPath, OutDir, ModuleDir, Quiet, MinBoots, BmcAddress);
  } catch (const std::exception& E) {
    std::cerr << "error: " << E.what() << "\n";
    // Exit code 2 for an exception keeps it apart from a command's 1 and a reset loop's 3.
    return 2;
  }
}
