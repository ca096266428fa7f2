// A long run of one board: power-cycles it boot after boot in one process, with faults drawn
// at random (draw.h) in stretches followed by quiet stretches, and checks after every boot that
// nothing hung, nothing leaked, no setup variable was corrupted, a reset loop ended once its
// cause was gone and the BMC holds what the boot reported. Each violation names the seed and
// the boot and comes with a board file that replays it (`vyrsim boot --board FILE`).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/session.h"

namespace sim::soak {

struct Options {
  std::string BoardPath;
  std::string ModuleDir;
  int Boots = 100;
  uint64_t Seed = 1;
  std::string OutDir = "out/soak"; // replay boards are written here
  // Resident memory is sampled after this boot (and at the end).
  int MemorySampleBoot = 100;
};

struct Result {
  int Boots = 0;
  double Seconds = 0;
  std::vector<std::string> Violations;      // one line each, with seed, boot and replay line
  std::map<std::string, uint64_t> Faults;   // injected, by kind
  std::map<std::string, uint64_t> Requests; // BMC request changes, by kind
  uint64_t ResetBoots = 0, QuietBoots = 0;
  uint64_t LongestBootNs = 0;
  long ResidentKbAtSample = 0, ResidentKbAtEnd = 0, PeakKb = 0;
};

// Called after each boot with the board that replays it and the boot's report (tests compare
// the two).
using BootObserver =
    std::function<void(int Boot, const nlohmann::json& ReplayBoard, const BootReport& Report)>;

// Throws std::runtime_error for a board that cannot be loaded.
Result Run(const Options& O, std::ostream& Out, const BootObserver& Observe = nullptr);

// The summary lines vyrsim prints.
std::string Summary(const Options& O, const Result& R);

// The board that starts a boot where the session stands: the variable store, the BMC's state
// and faults, the platform's services as drawn. Booting it replays that boot.
nlohmann::json ReplayBoard(const Session& S, const std::string& What);

} // namespace sim::soak
