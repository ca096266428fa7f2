// vyrsim soak: power-cycles a board many times under random faults and checks every boot.
#include <iostream>

#include "sim/soak/soak.h"
#include "tools/command.h"

namespace vyrsim {

// The defaults are set on the shared Options before parsing, so -b and -m override them, and the
// returned lambda keeps those options alive.
Command AddSoakCommand(CLI::App& Parent) {
  auto O = std::make_shared<sim::soak::Options>();
  O->BoardPath = "boards/soak.json";
  O->ModuleDir = VYR_MODULE_DIR;
  CLI::App* Sub = Parent.add_subcommand(
      "soak", "boot a board many times under random faults, checking every boot");
  Sub->add_option("-b,--board", O->BoardPath, "board file (JSON); its \"soak\" key sets the mix");
  Sub->add_option("-n,--boots", O->Boots, "boots to run")->check(CLI::PositiveNumber);
  Sub->add_option("-s,--seed", O->Seed, "seed of the random draws");
  Sub->add_option("-o,--out", O->OutDir, "folder for the boards that replay violations");
  Sub->add_option("-m,--modules", O->ModuleDir, "folder with the modules' host builds");
  return {Sub, [O] {
            const sim::soak::Result R = sim::soak::Run(*O, std::cout);
            std::cout << sim::soak::Summary(*O, R);
            // The exit code is 1 when any boot recorded a violation and 0 otherwise; progress goes
            // to stdout during Run, and the summary follows.
            return R.Violations.empty() ? 0 : 1;
          }};
}

} // namespace vyrsim
