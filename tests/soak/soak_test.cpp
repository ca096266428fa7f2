/*
 * Tests the soak runner and its setup-variable rules. CheckSetupVariables compares a store before
 * and after a change and returns one text per disallowed change. ConfigRecordOf derives a record
 * from Setup and IntelSetup, or returns nothing when Setup has an unexpected size. Run boots a
 * board Boots times from Seed, hands each boot's replay board and report to an optional callback,
 * and returns the violations, the counts of quiet and reset boots and a tally of faults drawn.
 * Boards and output are files under the temporary directory, so a test's altered board reaches Run
 * through a path.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "sim/soak/draw.h"
#include "sim/soak/setup_rules.h"
#include "sim/soak/soak.h"

namespace {

namespace fs = std::filesystem;

const EFI_GUID kSetupGuid = *sim::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
const EFI_GUID kPreviousGuid = *sim::ParseGuid("087D869C-C2BA-476B-8FA3-2F89CDFC4970");
const EFI_GUID kRecoveryGuid = *sim::ParseGuid("5D8B6E77-03A3-4C70-A36C-294184536C73");

using Store = std::map<sim::VariableKey, sim::Variable>;

// Baseline store: Setup of 1081 bytes with boot mode 1 at 0x29A and nine 16-bit little-endian
// boot-priority entries from 0x2BB holding 0 to 8, beside IntelSetup and NetworkStackVar.
Store SetupStore() {
  Store S;
  std::vector<UINT8> Setup(1081, 0);
  Setup[0x29A] = 1;
  for (unsigned I = 0; I < 9; I++) {
    Setup[0x2BB + 2 * I] = static_cast<UINT8>(I);
  }
  S[{u"Setup", kSetupGuid}] = {7, Setup};
  S[{u"IntelSetup", kSetupGuid}] = {7, std::vector<UINT8>(6394, 0)};
  S[{u"NetworkStackVar", *sim::ParseGuid("D1405D16-7AFC-4695-BB12-41459D3695A2")}] = {
      7, std::vector<UINT8>(7, 0)};
  return S;
}

// std::map's operator[] creates an empty variable when the key is missing, so this also adds one.
std::vector<UINT8>& Data(Store& S, const std::u16string& Name, const EFI_GUID& Guid) {
  return S[{Name, Guid}].Data;
}

TEST(SetupRules, ChangesTheModulesMayMakeAndThoseTheyMayNot) {
  struct Case {
    const char* What;
    std::function<void(Store&)> Change;
    const char* Problem; // empty: no problem
  };
  const Case Cases[] = {
      {"boot mode to legacy, Custom_ID copied",
       [](Store& S) {
         Data(S, u"Setup", kSetupGuid)[0x29A] = 0;
         Data(S, u"IntelSetup", kSetupGuid)[0x74] = 0xC3;
       },
       ""},
      {"priority entries exchanged",
       [](Store& S) {
         auto& D = Data(S, u"Setup", kSetupGuid);
         // 0x2BB + 8 is entry 4; swapping two entries keeps the values 0 to 8, which is allowed.
         std::swap(D[0x2BB], D[0x2BB + 8]);
       },
       ""},
      {"recovery mode saved",
       [](Store& S) {
         S[{u"VyrRecoveryBootMode", kRecoveryGuid}] = {3, {1}};
       },
       ""},
      {"a byte nobody owns", [](Store& S) { Data(S, u"Setup", kSetupGuid)[0x10] = 1; },
       "\"Setup\"[0x10] changed 0 -> 1, a byte no module owns"},
      {"boot mode out of range", [](Store& S) { Data(S, u"Setup", kSetupGuid)[0x29A] = 3; },
       "\"Setup\"[0x29A] set to 3, a value the option does not allow"},
      {"option value not allowed", [](Store& S) { Data(S, u"IntelSetup", kSetupGuid)[0x1178] = 2; },
       "\"IntelSetup\"[0x1178] set to 2, a value the option does not allow"},
      {"priority entry past the marker",
       [](Store& S) { Data(S, u"Setup", kSetupGuid)[0x2BB + 2] = 10; },
       "\"Setup\" boot-priority entry at 0x2BD set to 10, outside 0..9"},
      {"high byte of an entry", [](Store& S) { Data(S, u"Setup", kSetupGuid)[0x2BC] = 1; },
       "\"Setup\" boot-priority entry at 0x2BB set to 256, outside 0..9"},
      {"resized", [](Store& S) { Data(S, u"Setup", kSetupGuid).resize(1080); },
       "\"Setup\" resized 1081 -> 1080 bytes"},
      {"deleted",
       [](Store& S) {
         S.erase({u"Setup", kSetupGuid});
       },
       "\"Setup\" deleted"},
      {"previous record of another size",
       [](Store& S) {
         // Only a 42-byte record is accepted, and the problem names both sizes.
         S[{u"PreviousSetupBiosConfg", kPreviousGuid}] = {7, std::vector<UINT8>(40)};
       },
       "\"PreviousSetupBiosConfg\" created with 40 bytes, not 42"},
      {"previous record with a reserved byte set",
       [](Store& S) {
         std::vector<UINT8> R(42, 0);
         // Offset 30 is reported as 0x1E.
         R[30] = 1;
         S[{u"PreviousSetupBiosConfg", kPreviousGuid}] = {7, R};
       },
       "\"PreviousSetupBiosConfg\"[0x1E] is 1, not 0"},
  };
  // Before is rebuilt for each case and After is a copy, so no case's change carries into the
  // next.
  for (const Case& C : Cases) {
    const Store Before = SetupStore();
    Store After = Before;
    C.Change(After);
    const auto Problems = sim::soak::CheckSetupVariables(Before, After);
    if (std::string(C.Problem).empty()) {
      // Prints the first reported problem, so a failure shows what was flagged.
      EXPECT_TRUE(Problems.empty()) << C.What << ": " << (Problems.empty() ? "" : Problems[0]);
    } else {
      EXPECT_EQ(Problems, std::vector<std::string>{C.Problem}) << C.What;
    }
  }
}

TEST(SetupRules, RecordOfTheVariablesFollowsTheActiveList) {
  Store S = SetupStore();
  // A reference into the map stays valid while other entries are added or read, so edits through
  // Setup reach S before each ConfigRecordOf.
  auto& Setup = Data(S, u"Setup", kSetupGuid);
  Data(S, u"IntelSetup", kSetupGuid)[0x1178] = 5;
  auto R = sim::soak::ConfigRecordOf(S);
  ASSERT_TRUE(R);
  // Record byte 9 carries IntelSetup 0x1178, set to 5 above.
  EXPECT_EQ((*R)[9], 5);
  EXPECT_EQ((*R)[14], 1);
  EXPECT_EQ((*R)[20], 0); // UP0, UP1
  EXPECT_EQ((*R)[21], 1);
  EXPECT_EQ((*R)[22], 1); // 0x1C8 is 0: inverted
  Setup[0x29A] = 0;       // legacy: LP0 holds the marker 8, shown as 9
  Setup[0x29B] = 8;
  Setup[0x29D] = 3;
  R = sim::soak::ConfigRecordOf(S);
  ASSERT_TRUE(R);
  EXPECT_EQ((*R)[20], 9);
  EXPECT_EQ((*R)[21], 3);
  // A Setup of 100 bytes yields no record.
  Setup.resize(100);
  EXPECT_FALSE(sim::soak::ConfigRecordOf(S));
}

// The temporary ofstream closes at the end of the statement, so the file is complete before the
// path is returned; a rerun overwrites the same name.
std::string TempBoard(const std::string& Name, const nlohmann::json& Board) {
  const fs::path P = fs::temp_directory_path() / ("vyr-soak-test-" + Name + ".json");
  std::ofstream(P) << Board.dump();
  return P.string();
}

// OutDir receives the replay board of each violation, named seed-<seed>-boot-<boot>.json.
sim::soak::Options SoakOptions(std::string Board, int Boots, uint64_t Seed, const char* Out) {
  sim::soak::Options O;
  O.BoardPath = std::move(Board);
  O.ModuleDir = VYR_MODULE_DIR;
  O.Boots = Boots;
  O.Seed = Seed;
  O.OutDir = (fs::temp_directory_path() / Out).string();
  return O;
}

// A copy of the repository's soak board, for tests to alter before writing it out.
nlohmann::json SoakBoard() {
  return sim::Board::Load(VYR_SOURCE_DIR "/boards/soak.json").Raw;
}

// Booting the board a violation leaves behind repeats that boot: same modules' results, same
// variable changes, same end.
TEST(Soak, ReplayBoardRepeatsTheBoot) {
  const sim::soak::Options O =
      SoakOptions(VYR_SOURCE_DIR "/boards/soak.json", 40, 11, "vyr-soak-replay");
  std::ostringstream Out;
  int Compared = 0;
  // Called once per boot; each replay board boots in a fresh session, and five report fields must
  // match the soak boot's.
  sim::soak::Run(O, Out, [&](int Boot, const nlohmann::json& Replay, const sim::BootReport& R) {
    sim::Session Again(sim::Board::FromJson(Replay), VYR_MODULE_DIR);
    const sim::BootReport A = Again.Boot();
    EXPECT_EQ(A.Started, R.Started) << "boot " << Boot;
    EXPECT_EQ(A.VariableChanges, R.VariableChanges) << "boot " << Boot;
    EXPECT_EQ(A.Reset, R.Reset) << "boot " << Boot;
    EXPECT_EQ(A.Leaks, R.Leaks) << "boot " << Boot;
    EXPECT_EQ(A.SimulatedNs, R.SimulatedNs) << "boot " << Boot;
    Compared++;
  });
  // One comparison per boot: 40.
  EXPECT_EQ(Compared, 40);
}

// Every violation names the seed and the boot and leaves a board file that loads; a bound of
// 0 ms makes every boot that takes any simulated time one.
TEST(Soak, ViolationsNameSeedBootAndReplay) {
  nlohmann::json B = SoakBoard();
  // With both bounds at 0, only a boot that takes no simulated time passes.
  B["soak"]["boot_time_bound_ms"] = 0;
  B["soak"]["attempt_time_bound_ms"] = 0;
  const sim::soak::Options O = SoakOptions(TempBoard("bound", B), 4, 5, "vyr-soak-violations");
  std::ostringstream Out;
  std::vector<int> Timed;
  const auto R =
      sim::soak::Run(O, Out, [&](int Boot, const nlohmann::json&, const sim::BootReport& Report) {
        if (Report.SimulatedNs > 0) {
          Timed.push_back(Boot);
        }
      });
  ASSERT_FALSE(Timed.empty());
  // Exactly one violation per timed boot, in the same order, so Violations[I] belongs to Timed[I].
  ASSERT_EQ(R.Violations.size(), Timed.size()) << Out.str();
  for (size_t I = 0; I < Timed.size(); I++) {
    const std::string Boot = std::to_string(Timed[I]);
    const std::string& V = R.Violations[I];
    EXPECT_NE(V.find("seed 5, boot " + Boot + ": the boot took"), std::string::npos) << V;
    const std::string File = O.OutDir + "/seed-5-boot-" + Boot + ".json";
    EXPECT_NE(V.find("replay: vyrsim boot --board " + File), std::string::npos) << V;
    // The replay file named in the violation must load as a board.
    EXPECT_NO_THROW(sim::Board::Load(File));
  }
}

// Faults stop and the BMC keeps boot flags that fight its own BIOS configuration request: the
// quiet stretch clears them, so the loop ends; a run of a few stretches draws from every kind.
TEST(Soak, DrawsEveryKindAndSettlesAfterFaults) {
  nlohmann::json B = SoakBoard();
  B["bmc"]["boot_flags"] = {{"valid", true}, {"persistent", true}, {"uefi", true}};
  B["bmc"]["bios_config"]["request"] = {{"14", 0}};
  // A chance of 1.0 is accepted, while 1.5 is rejected in the test below.
  B["soak"]["fault_chance"] = 1.0;
  const sim::soak::Options O = SoakOptions(TempBoard("conflict", B), 120, 2, "vyr-soak-conflict");
  std::ostringstream Out;
  const auto R = sim::soak::Run(O, Out);
  EXPECT_TRUE(R.Violations.empty()) << Out.str();
  // Both quiet boots and reset boots must occur in 120 boots from seed 2.
  EXPECT_GT(R.QuietBoots, 0u);
  EXPECT_GT(R.ResetBoots, 0u);
  std::set<std::string> Seen;
  for (const auto& [Kind, Count] : R.Faults) {
    // rfind at position 0 tests for the "bmc " prefix and folds every BMC fault into one kind, so
    // 12 counts the distinct kinds drawn.
    Seen.insert(Kind.rfind("bmc ", 0) == 0 ? "bmc" : Kind);
  }
  EXPECT_EQ(Seen.size(), 12u) << sim::soak::Summary(O, R);
}

// Unknown kinds and chances above 1 throw, and a valid "kinds" list is kept as given.
TEST(Soak, MixRejectsUnknownKindsAndBadChances) {
  EXPECT_THROW(sim::soak::FaultMix::FromBoard({{"soak", {{"kinds", {"bmc", "gremlins"}}}}}),
               std::runtime_error);
  EXPECT_THROW(sim::soak::FaultMix::FromBoard({{"soak", {{"fault_chance", 1.5}}}}),
               std::runtime_error);
  EXPECT_EQ(sim::soak::FaultMix::FromBoard({{"soak", {{"kinds", {"pool"}}}}}).Kinds,
            std::vector<std::string>{"pool"});
}

} // namespace
