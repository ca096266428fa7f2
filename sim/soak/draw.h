// What a long run gives each boot: faults drawn at random from what the BMC model and the
// platform can inject, and the BMC's requests changing between boots, as an operator changes
// them. The mix comes from the board's "soak" section (boards/README.md).
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/session.h"

namespace sim::soak {

struct FaultMix {
  double FaultChance = 0.5;            // a boot of a faulty stretch draws faults at all
  double RequestChance = 0.2;          // the BMC's requests change before a boot
  int MostFaults = 3;                  // faults drawn for one boot: 1 to this many
  int FaultyStretch = 12;              // faulty boots between quiet stretches: 1 to this many
  int SettleBoots = 4;                 // once faults stop, the boots within which resets must end
  uint64_t BootTimeBoundMs = 60000;    // simulated time a boot may take ...
  uint64_t AttemptTimeBoundMs = 35000; // ... plus this much per boot option tried
  int WallSeconds = 120;               // real time after which a boot counts as hung
  std::vector<std::string> Kinds;      // the kinds drawn from (AllKinds() by default)

  // Reads the board's "soak" section; throws std::runtime_error on a bad value.
  static FaultMix FromBoard(const nlohmann::json& Raw);
  static const std::vector<std::string>& AllKinds();
};

// One boot's share: a "bmc" section for Bmc::Configure (faults of this boot, the BMC's
// behaviour reset to the board's, request changes that stay), the platform's services and
// failures, and what was injected, by kind.
struct BootDraw {
  nlohmann::json Bmc = nlohmann::json::object();
  std::vector<std::string> FailingWrites; // variable names
  bool IpmiTransport = true, PeiIpmiTransport = true, DebugService = true, PcdService = true,
       ToolDisk = true;
  int BootAttempts = 1;
  int PoolFailsAfter = 0;
  std::vector<std::string> Faults;   // "bmc no_answer", "variable_write", ...
  std::vector<std::string> Requests; // "boot flags", "BIOS configuration", ...
};

class Drawer {
public:
  // Base is the board as loaded; its own settings are what a quiet boot gets.
  Drawer(uint64_t Seed, FaultMix Mix, const Board& Base);

  // A boot of a faulty stretch: faults (by FaultChance) and request changes (by RequestChance).
  BootDraw Faulty(const Session& S);
  // A boot once faults have stopped: none, and requests that cannot undo each other.
  BootDraw Quiet(const Session& S);
  // Gives the session what the draw says, for the next boot.
  void Apply(const BootDraw& D, Session& S);

  const FaultMix& Mix() const { return Mix_; }
  std::mt19937_64& Rng() { return Rng_; }

private:
  BootDraw Baseline() const;
  void ChangeRequests(const Session& S, BootDraw& D);
  void DrawFault(const std::string& Kind, BootDraw& D);
  int Below(int N) { return static_cast<int>(Rng_() % static_cast<uint64_t>(N)); }
  bool Chance(double P) { return std::uniform_real_distribution<double>(0, 1)(Rng_) < P; }

  std::mt19937_64 Rng_;
  FaultMix Mix_;
  Board Base_;
  nlohmann::json BaseBmc_;
  std::set<VariableKey> Protected_; // what the last draw protected
};

} // namespace sim::soak
