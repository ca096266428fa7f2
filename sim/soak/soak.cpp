/*
 * Runs a soak, booting one session again and again and alternating stretches of faulty boots with
 * quiet stretches of SettleBoots + 2 boots. Each loop turn draws and applies the boot's settings,
 * copies the variables and the BMC's report count, boots under a watchdog, checks the result and
 * the reset-loop rule, then clears logs and resets variables and BMC for the next boot. Each
 * violation writes a replay board and a replay command line. The Watchdog shares a boot number,
 * board pointer and deadline with the loop under a mutex, so Arm must come before each boot and
 * Disarm after it. Summary turns the counts in Result into a report.
 */
#include "sim/soak/soak.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "sim/bmc/bios_config_service.h"
#include "sim/soak/draw.h"
#include "sim/soak/setup_rules.h"

namespace sim::soak {

namespace {

namespace fs = std::filesystem;

// "VmRSS" or "VmHWM" of this process, in KB.
long StatusKb(const char* Field) {
  // Returns 0 when the field is missing or the file cannot be read. A line "VmRSS:    12345 kB"
  // gives 12345: stol skips the spaces and stops at " kB".
  std::ifstream In("/proc/self/status");
  std::string Line;
  const std::string Want = std::string(Field) + ":";
  while (std::getline(In, Line)) {
    if (Line.rfind(Want, 0) == 0) {
      return std::stol(Line.substr(Want.size()));
    }
  }
  return 0;
}

// Seed 7, boot 12 gives seed-7-boot-12.json inside OutDir.
std::string ReplayPath(const Options& O, int Boot) {
  return (fs::path(O.OutDir) /
          ("seed-" + std::to_string(O.Seed) + "-boot-" + std::to_string(Boot) + ".json"))
      .string();
}

std::string ReplayLine(const Options& O, const std::string& Path) {
  std::string Line = "vyrsim boot --board " + Path;
  // --modules is added only when the module directory differs from the built-in default.
  if (O.ModuleDir != VYR_MODULE_DIR) {
    Line += " --modules " + O.ModuleDir;
  }
  return Line;
}

void WriteBoard(const std::string& Path, const nlohmann::json& Board) {
  fs::create_directories(fs::path(Path).parent_path());
  std::ofstream Out(Path);
  Out << Board.dump(2) << "\n";
}

// Real time per boot: a module that loops without a bound never returns to the soak, so a
// thread of its own notices, names the boot, leaves its replay board and ends the process.
class Watchdog {
public:
  // Thread_ is declared last, so the thread starts only once the members it reads are initialised.
  Watchdog(const Options& O, int Seconds)
      : O_(O), Seconds_(Seconds), Thread_([this] { Watch(); }) {}
  // Stop_ is set under the mutex before notifying, so Watch cannot miss it between its check and
  // its wait.
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> Lock(Mutex_);
      Stop_ = true;
    }
    Wake_.notify_all();
    Thread_.join();
  }
  void Arm(int Boot, const nlohmann::json* Board) {
    std::lock_guard<std::mutex> Lock(Mutex_);
    Boot_ = Boot;
    Board_ = Board;
    // Each Arm gives the full allowance from now and wakes Watch so that it waits for the new
    // deadline.
    Deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds_);
    Wake_.notify_all();
  }
  void Disarm() {
    std::lock_guard<std::mutex> Lock(Mutex_);
    // A null board pointer tells Watch that no boot is running; the old deadline is then ignored.
    Board_ = nullptr;
  }

private:
  void Watch() {
    std::unique_lock<std::mutex> Lock(Mutex_);
    while (!Stop_) {
      // While disarmed, Watch sleeps until Arm or the destructor notifies it; a spurious wakeup
      // just loops.
      if (Board_ == nullptr) {
        Wake_.wait(Lock);
        continue;
      }
      // A timeout alone does not prove a hang: while the lock was released, the boot may have
      // ended or been re-armed with a later deadline, so the pointer and the clock are checked
      // again.
      if (Wake_.wait_until(Lock, Deadline_) == std::cv_status::timeout && Board_ != nullptr &&
          std::chrono::steady_clock::now() >= Deadline_) {
        const std::string Path = ReplayPath(O_, Boot_);
        // Board_ points to the loop's Replay, which stays alive while the loop is blocked in
        // S.Boot.
        WriteBoard(Path, *Board_);
        std::fprintf(stderr,
                     "violation: seed %llu, boot %d: no end after %d s of real time (a module "
                     "loops without a bound)\n  replay: %s\n",
                     static_cast<unsigned long long>(O_.Seed), Boot_, Seconds_,
                     ReplayLine(O_, Path).c_str());
        std::fflush(stderr);
        // The hung boot cannot be stopped, so the process ends with status 4 without running
        // destructors; stderr was flushed by hand just before.
        std::_Exit(4);
      }
    }
  }

  const Options& O_;
  const int Seconds_;
  std::mutex Mutex_;
  std::condition_variable Wake_;
  bool Stop_ = false;
  int Boot_ = 0;
  const nlohmann::json* Board_ = nullptr;
  std::chrono::steady_clock::time_point Deadline_;
  std::thread Thread_;
};

std::string Ms(uint64_t Ns) {
  char T[32];
  std::snprintf(T, sizeof(T), "%.3f ms", static_cast<double>(Ns) / 1e6);
  return T;
}

// What one boot must keep to, apart from the reset-loop rule that spans boots.
std::vector<std::string> CheckBoot(const FaultMix& Mix, const Session& S, const BootReport& R,
                                   const std::map<VariableKey, Variable>& Before,
                                   size_t ReportsBefore) {
  std::vector<std::string> Problems;
  // Milliseconds are summed before converting to nanoseconds. With the defaults and 1 attempt,
  // 60000 + 35000 = 95000 ms.
  const uint64_t BoundNs =
      (Mix.BootTimeBoundMs +
       Mix.AttemptTimeBoundMs * static_cast<uint64_t>(S.TheBoard.BootAttempts)) *
      1000000;
  if (R.SimulatedNs > BoundNs) {
    Problems.push_back("the boot took " + Ms(R.SimulatedNs) + " of simulated time, more than " +
                       Ms(BoundNs));
  }
  for (const auto& Leak : R.Leaks) {
    Problems.push_back("pool not freed: " + Leak);
  }
  const auto& After = S.Variables.All();
  for (auto& P : CheckSetupVariables(Before, After)) {
    Problems.push_back(std::move(P));
  }
  // A report the BMC took this boot must be the configuration the variables now hold, and the
  // copy the driver keeps of it must say the same.
  const auto& Config = S.TheBmc.Service<BiosConfigService>();
  // Only a boot in which the BMC took a new report is checked, against the newest report.
  if (Config.Reports.size() > ReportsBefore) {
    const auto& Told = Config.Reports.back();
    const auto InForce = ConfigRecordOf(After);
    // Skipped when the record cannot be built from the variables.
    if (InForce && *InForce != Told) {
      Problems.push_back("the BMC was told a BIOS configuration that differs from the one in "
                         "force in bytes " +
                         DifferingBytes(Told.data(), InForce->data()));
    }
    const Variable* Previous = S.Variables.Find(u"PreviousSetupBiosConfg",
                                                *ParseGuid("087D869C-C2BA-476B-8FA3-2F89CDFC4970"));
    if (Previous != nullptr && Previous->Data.size() == 42 &&
        !std::equal(Told.begin(), Told.end(), Previous->Data.begin())) {
      const VariableKey Key{u"PreviousSetupBiosConfg",
                            *ParseGuid("087D869C-C2BA-476B-8FA3-2F89CDFC4970")};
      // A protected variable is left out, since its writes were made to fail.
      if (!S.Variables.IsProtected(Key)) {
        Problems.push_back("\"PreviousSetupBiosConfg\" differs from the report the BMC took in "
                           "bytes " +
                           DifferingBytes(Told.data(), Previous->Data.data()));
      }
    }
  }
  return Problems;
}

} // namespace

nlohmann::json ReplayBoard(const Session& S, const std::string& What) {
  // Starts from the loaded board's raw JSON and overrides every setting the soak changes, with the
  // store and BMC as they stand before the boot. "soak" is dropped, so the replay board carries no
  // fault mix.
  nlohmann::json B = S.TheBoard.Raw;
  B.erase("soak");
  B["name"] = What;
  B["description"] = "Replays " + What +
                     ": the variables, the BMC and the platform as that boot "
                     "found them; boot 1 is that boot";
  B["variables"] = S.Variables.ToJson();
  B["bmc"] = S.TheBmc.Describe();
  B["ipmi_transport"] = S.TheBoard.HasIpmiTransport;
  B["pei_ipmi_transport"] = S.TheBoard.HasPeiIpmiTransport;
  B["debug_service"] = S.TheBoard.HasDebugService;
  B["pcd_service"] = S.TheBoard.HasPcdService;
  B["boot_attempts"] = S.TheBoard.BootAttempts;
  B["pool_fails_after"] = S.TheBoard.PoolFailsAfter;
  B["boots"] = 1;
  return B;
}

Result Run(const Options& O, std::ostream& Out, const BootObserver& Observe) {
  const Board Base = Board::Load(O.BoardPath);
  FaultMix Mix;
  // A bad soak section is reported with the board's path in front.
  try {
    Mix = FaultMix::FromBoard(Base.Raw);
  } catch (const std::exception& E) {
    throw std::runtime_error(O.BoardPath + ": " + E.what());
  }
  Drawer Draw(O.Seed, Mix, Base);
  Session S(Base, O.ModuleDir);
  Result R;
  Watchdog Dog(O, Mix.WallSeconds);
  const auto Started = std::chrono::steady_clock::now();

  auto Violation = [&](int Boot, const std::string& Problem, const nlohmann::json& Board) {
    const std::string Path = ReplayPath(O, Boot);
    WriteBoard(Path, Board);
    std::string Line = "violation: seed " + std::to_string(O.Seed) + ", boot " +
                       std::to_string(Boot) + ": " + Problem + "\n  replay: " + ReplayLine(O, Path);
    Out << Line << "\n" << std::flush;
    R.Violations.push_back(std::move(Line));
  };

  // With 4 settle boots, the quiet stretch is boots 1 to 6, and a reset at quiet boot 5 or 6 is a
  // violation.
  const int QuietLength = Mix.SettleBoots + 2;
  // The first faulty stretch lasts 1 to FaultyStretch boots, drawn from the drawer's generator so
  // that it follows the seed.
  int FaultyLeft = 1 + static_cast<int>(Draw.Rng()() % static_cast<uint64_t>(Mix.FaultyStretch));
  int QuietIndex = 0; // the boot's place in a quiet stretch, 0 in a faulty one
  int QuietStart = 0;
  nlohmann::json QuietBoard;
  bool LoopReported = false;
  for (int N = 1; N <= O.Boots; N++) {
    BootDraw D;
    if (FaultyLeft > 0) {
      FaultyLeft--;
      QuietIndex = 0;
      D = Draw.Faulty(S);
    } else {
      QuietIndex++;
      R.QuietBoots++;
      D = Draw.Quiet(S);
    }
    Draw.Apply(D, S);
    for (const auto& F : D.Faults) {
      R.Faults[F]++;
    }
    for (const auto& Q : D.Requests) {
      R.Requests[Q]++;
    }
    // Built after Apply and before the boot, so it holds what this boot found.
    const nlohmann::json Replay = ReplayBoard(
        S, Base.Name + ", soak seed " + std::to_string(O.Seed) + ", boot " + std::to_string(N));
    // The first quiet boot's replay is kept for a later reset-loop violation, and each quiet
    // stretch reports at most one loop.
    if (QuietIndex == 1) {
      QuietStart = N;
      QuietBoard = Replay;
      LoopReported = false;
    }
    // Copies taken before the boot, for CheckBoot's comparisons.
    const auto Before = S.Variables.All();
    const size_t ReportsBefore = S.TheBmc.Service<BiosConfigService>().Reports.size();

    // Replay outlives the boot, so the pointer the watchdog holds stays valid until Disarm.
    Dog.Arm(N, &Replay);
    const BootReport Report = S.Boot();
    Dog.Disarm();

    R.Boots = N;
    R.LongestBootNs = std::max(R.LongestBootNs, Report.SimulatedNs);
    if (Report.Reset) {
      R.ResetBoots++;
    }
    for (const auto& Problem : CheckBoot(Mix, S, Report, Before, ReportsBefore)) {
      Violation(N, Problem, Replay);
    }
    // A reset after SettleBoots quiet boots means resets outlasted the settle bound.
    if (QuietIndex > Mix.SettleBoots && Report.Reset && !LoopReported) {
      // Replayed from the first boot without faults; the board's bound on boots is the settle
      // bound, so `vyrsim boot` ends in its reset-loop error.
      nlohmann::json Loop = QuietBoard;
      Loop["max_boots"] = Mix.SettleBoots;
      Violation(N,
                "still resetting " + std::to_string(QuietIndex) +
                    " boots after the faults stopped (boot " + std::to_string(QuietStart) +
                    " was the first without): " + *Report.Reset + " by " +
                    (Report.ResetBy.empty() ? "the boot" : Report.ResetBy),
                Loop);
      LoopReported = true;
    }
    if (QuietIndex == QuietLength) {
      // After the last quiet boot, the next turn starts a new faulty stretch and QuietIndex goes
      // back to 0.
      FaultyLeft = 1 + static_cast<int>(Draw.Rng()() % static_cast<uint64_t>(Mix.FaultyStretch));
    }
    if (Observe) {
      Observe(N, Replay, Report);
    }
    // A long run keeps what the next boot needs, not every boot's log and exchanges.
    S.TheLog.Clear();
    // Clearing comes after the checks and the observer, which need this boot's state.
    S.TheBmc.ClearTranscript();
    S.Variables.Reset();
    S.TheBmc.SystemReset();
    // Sampled once, at the chosen boot, after this boot's log and transcript are cleared.
    if (N == O.MemorySampleBoot) {
      R.ResidentKbAtSample = StatusKb("VmRSS");
    }
  }
  R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
  R.ResidentKbAtEnd = StatusKb("VmRSS");
  // VmHWM is the process's peak resident size.
  R.PeakKb = StatusKb("VmHWM");
  return R;
}

std::string Summary(const Options& O, const Result& R) {
  std::ostringstream S;
  char T[160];
  // Boots per second is 0 for a run that took no measurable time.
  std::snprintf(T, sizeof(T), "%d boots in %.1f s (%.1f boots per second)", R.Boots, R.Seconds,
                R.Seconds > 0 ? R.Boots / R.Seconds : 0.0);
  S << "soak of " << O.BoardPath << ", seed " << O.Seed << ": " << T << "\n";
  S << "  " << R.QuietBoots << " boots without faults, " << R.ResetBoots
    << " ended in a reset; longest boot " << Ms(R.LongestBootNs) << " simulated\n";
  uint64_t Total = 0;
  for (const auto& [Kind, Count] : R.Faults) {
    Total += Count;
  }
  S << "  faults injected: " << Total;
  for (const auto& [Kind, Count] : R.Faults) {
    // The first kind, found by its address in the map, opens the parenthesis and the rest follow
    // after commas, as in "faults injected: 5 (bmc error 3, pool exhausted 2)".
    S << (&Kind == &R.Faults.begin()->first ? " (" : ", ") << Kind << " " << Count;
  }
  S << (R.Faults.empty() ? "\n" : ")\n");
  S << "  BMC requests changed:";
  for (const auto& [Kind, Count] : R.Requests) {
    S << " " << Kind << " " << Count << ";";
  }
  S << (R.Requests.empty() ? " none\n" : "\n");
  auto Mb = [](long Kb) {
    char M[32];
    std::snprintf(M, sizeof(M), "%.1f MB", static_cast<double>(Kb) / 1024);
    return std::string(M);
  };
  S << "  resident memory: ";
  // There is no sample part when the sample boot was not reached or StatusKb read 0.
  if (R.ResidentKbAtSample != 0) {
    S << Mb(R.ResidentKbAtSample) << " after " << O.MemorySampleBoot << " boots, ";
  }
  S << Mb(R.ResidentKbAtEnd) << " after " << R.Boots << " (peak " << Mb(R.PeakKb) << ")\n";
  S << "  violations: " << R.Violations.size() << "\n";
  return S.str();
}

} // namespace sim::soak
