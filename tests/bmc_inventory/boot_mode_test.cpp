// Boot-mode reconciliation and the CSM options, as board scenarios: the driver's host build
// boots on a small board, and the test reads back variables, printed lines and the BMC's view.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/board_fixture.h"

using fixture::Board;
using fixture::Exchanges;
using fixture::HasLine;
using fixture::Printed;
using fixture::SetupVariable;
using fixture::VariableBytes;
using nlohmann::json;

namespace {

// The driver module loaded on each board, and also the tag used to pick out its printed lines.
const char* kModule = "BmcInventoryDxe";

// A one-byte UefiBootOptionPolicy variable holding 01 for any non-zero Value and 00 otherwise.
json Policy(int Value) {
  return {{"name", "UefiBootOptionPolicy"},
          {"guid", fixture::kPolicyGuid},
          {"attributes", 7},
          {"data", Value ? "01" : "00"}};
}
// The bytes are given as hex text, so a case can also give a length other than one byte.
json Recovery(const std::string& Hex) {
  return {{"name", "VyrRecoveryBootMode"},
          {"guid", fixture::kRecoveryGuid},
          {"attributes", 3},
          {"data", Hex}};
}
// The boot flags that the simulated BMC answers with.
json Flags(bool Valid, bool Persistent, bool Uefi) {
  return {{"valid", Valid}, {"persistent", Persistent}, {"uefi", Uefi}};
}

struct Booted {
  // S is declared before Reports, so S is built first and Reports can take the result of running
  // it. Swapping the two fields would run a session that is not yet constructed. Boots is the
  // number of boots, and Reports holds one report per boot.
  explicit Booted(const json& B, int Boots = 1)
      : S(sim::Board::FromJson(B), VYR_MODULE_DIR), Reports(S.Run(Boots)) {}
  std::vector<uint8_t> Setup() const { return VariableBytes(S, "Setup", fixture::kSetupGuid); }
  std::vector<std::string> Lines() const { return Printed(S, kModule); }
  sim::Session S;
  std::vector<sim::BootReport> Reports;
};

TEST(BootMode, Reconciliation) {
  struct Case {
    const char* Name;
    int BootMode, OpromLock, CopyFeature;
    json BootFlags;
    // Want191 and Want192 are the expected Setup bytes 0x191 and 0x192. WantOprom is checked at
    // both 0x193 and 0x195, and WantPolicy is the single byte the policy variable must hold.
    int WantMode, Want191, Want192, WantOprom, WantPolicy;
    // Empty means no recovery variable may be left behind. {1} means a one-time request saved the
    // previous mode, 1.
    std::vector<uint8_t> WantRecovery;
  };
  // Byte 0x192 starts as 7 and the option ROM bytes as 9, so untouched bytes show.
  const Case Cases[] = {
      {"persistent UEFI request over legacy", 0, 0, 0, Flags(true, true, true), 1, 2, 1, 1, 1, {}},
      {"one-time legacy request, recovery saved",
       1,
       0,
       0,
       Flags(true, false, false),
       0,
       1,
       2,
       2,
       0,
       {1}},
      {"one-time legacy request with copy feature",
       1,
       0,
       1,
       Flags(true, false, false),
       0,
       1,
       2,
       2,
       0,
       {}},
      {"flags not valid", 1, 0, 0, Flags(false, true, false), 1, 2, 7, 1, 1, {}},
      {"request equal to the mode", 1, 0, 0, Flags(true, false, true), 1, 2, 7, 1, 1, {}},
      {"boot mode 2 keeps CSM off", 2, 0, 0, Flags(false, false, false), 2, 0, 7, 1, 1, {}},
      {"boot mode 2 with a UEFI request", 2, 0, 0, Flags(true, true, true), 1, 2, 1, 1, 1, {}},
      {"option ROM bytes locked", 0, 1, 0, Flags(false, false, false), 0, 1, 7, 9, 0, {}},
  };
  // Example: a one-time legacy request on mode 1 sets mode 0 and saves 1 for recovery. With the
  // copy feature on, the same request saves nothing.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // 0x196 carries the lock under test and must come out unchanged. 0x194 is set to 9 but is not
    // checked.
    json Setup = SetupVariable({{"0x29A", C.BootMode},
                                {"0x192", 7},
                                {"0x193", 9},
                                {"0x194", 9},
                                {"0x195", 9},
                                {"0x196", C.OpromLock}});
    Booted B(Board({kModule}, {Setup, Policy(0)},
                   {{"boot_flags", C.BootFlags}, {"copy_feature", C.CopyFeature}}));
    const auto S = B.Setup();
    // The driver must keep Setup at 1081 bytes, the size of the fixture's default Setup variable.
    ASSERT_EQ(S.size(), 1081u);
    EXPECT_EQ(S[0x29A], C.WantMode);
    EXPECT_EQ(S[0x191], C.Want191);
    EXPECT_EQ(S[0x192], C.Want192);
    EXPECT_EQ(S[0x193], C.WantOprom);
    EXPECT_EQ(S[0x195], C.WantOprom);
    EXPECT_EQ(S[0x196], C.OpromLock);
    EXPECT_EQ(VariableBytes(B.S, "UefiBootOptionPolicy", fixture::kPolicyGuid),
              std::vector<uint8_t>{static_cast<uint8_t>(C.WantPolicy)});
    EXPECT_EQ(VariableBytes(B.S, "VyrRecoveryBootMode", fixture::kRecoveryGuid), C.WantRecovery);
    // Every case must reach the callback registration, including cases where nothing changes.
    EXPECT_TRUE(HasLine(B.Lines(), "[VYR] Register for UpdateQ7InfoCallBack"));
  }
}

TEST(BootMode, OneTimeOverrideIsUndoneOnTheNextBoot) {
  Booted B(Board({kModule}, {SetupVariable({{"0x29A", 1}}), Policy(1)},
                 {{"boot_flags", Flags(true, false, false)}}),
           2);
  // One report per boot, so the run must reach the second boot. The check on the first boot's
  // third variable change depends on the order of that boot's changes.
  ASSERT_EQ(B.Reports.size(), 2u);
  // Boot 1 took the legacy request and saved UEFI for recovery; the BMC then spent its
  // next-boot-only request, so boot 2 restores UEFI and deletes the recovery variable.
  EXPECT_EQ(B.Reports[0].VariableChanges[2], "\"VyrRecoveryBootMode\" created (1 bytes): 01");
  // After boot 2 the mode is back at 1, with 0x192 at 1, as the saved recovery value asked.
  EXPECT_EQ(B.Setup()[0x29A], 1);
  EXPECT_EQ(B.Setup()[0x192], 1);
  EXPECT_TRUE(VariableBytes(B.S, "VyrRecoveryBootMode", fixture::kRecoveryGuid).empty());
  const auto Lines = B.Lines();
  // The lines of both boots are searched together, so any of these lines may come from either
  // boot.
  EXPECT_TRUE(HasLine(Lines, "[VYR] IPMI boot mode:1 Persistent:0"));
  EXPECT_TRUE(HasLine(Lines, "[VYR] New boot mode:0  Current boot mode:1"));
  EXPECT_TRUE(HasLine(Lines, "[VYR] Recovery BIOS boot mode:1"));
  EXPECT_TRUE(HasLine(Lines, "[VYR] New boot mode:1  Current boot mode:0"));
  EXPECT_TRUE(HasLine(Lines, "[VYR] Recovery BIOS boot mode:Success"));
}

// With set-in-progress stuck, the driver makes 11 polls at least 1 ms apart. When every poll fails
// or answers one byte, it makes 6 polls with no spacing required. In every case the boot options
// are never read, the time-out line is printed and the persistent legacy request never takes
// effect.
TEST(BootMode, BootFlagPollBudget) {
  struct Case {
    const char* Name;
    json Faults;
    size_t WantPolls;
    double MinSpacingMs;
  } Cases[] = {
      {"set in progress never clears", {{"boot_options_poll", "stuck_in_progress"}}, 11, 1.0},
      {"every poll fails", {{"boot_options_poll", "error"}}, 6, 0.0},
      {"polls answer one byte", {{"boot_options_poll", "one_byte"}}, 6, 0.0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Booted B(Board({kModule}, {SetupVariable({{"0x29A", 1}})},
                   {{"boot_flags", Flags(true, true, false)}, {"faults", C.Faults}}));
    const auto Polls = Exchanges(B.S, "boot_options_poll");
    ASSERT_EQ(Polls.size(), C.WantPolls);
    for (size_t I = 1; I < Polls.size(); I++) {
      // Exchange times are decimal text in milliseconds, and each gap between consecutive polls is
      // checked.
      EXPECT_GE(std::stod(Polls[I].Time) - std::stod(Polls[I - 1].Time), C.MinSpacingMs);
    }
    EXPECT_TRUE(Exchanges(B.S, "boot_options_read").empty());
    EXPECT_TRUE(HasLine(B.Lines(), "[VYR] VyrIpmiBootSupport get boot flahs:Time out"));
    EXPECT_EQ(B.Setup()[0x29A], 1); // the persistent legacy request was never seen
  }
}

TEST(BootMode, SetInProgressThatClearsIsWaitedFor) {
  // The BMC clears set-in-progress after 10 polls, so the 11th poll gets an answer. That is the
  // same count the stuck case uses up, so a state that clears on the last allowed poll is still
  // waited for, and the legacy request is applied.
  Booted B(Board({kModule}, {SetupVariable({{"0x29A", 1}})},
                 {{"boot_flags", Flags(true, true, false)}, {"set_in_progress_polls", 10}}));
  EXPECT_EQ(Exchanges(B.S, "boot_options_poll").size(), 11u);
  EXPECT_EQ(B.Setup()[0x29A], 0);
}

// The recovery value is deleted when it is read; when the boot flags then cannot be read it
// must still be applied, or the one-time override of the previous boot would stay for good.
TEST(BootMode, UnreadableBootFlagsStillApplyTheRecoveryValue) {
  // Whichever way the boot flags fail to be read, the saved value 01 still sets mode 1 and 0x192
  // to 1. The recovery variable is gone afterwards.
  for (const char* Fault : {"stuck_in_progress", "error", "no_answer"}) {
    SCOPED_TRACE(Fault);
    Booted B(Board({kModule}, {SetupVariable({{"0x29A", 0}}), Recovery("01")},
                   {{"faults", {{"boot_options_poll", Fault}}}}));
    EXPECT_EQ(B.Setup()[0x29A], 1);
    EXPECT_EQ(B.Setup()[0x192], 1);
    EXPECT_TRUE(VariableBytes(B.S, "VyrRecoveryBootMode", fixture::kRecoveryGuid).empty());
    EXPECT_TRUE(HasLine(B.Lines(), "[VYR] New boot mode:1  Current boot mode:0"));
  }
}

TEST(BootMode, NoTransportStillAppliesTheRecoveryValue) {
  // With no transport, a recovery value of 00 still moves mode 1 to 0 and sets 0x192 to 2, while
  // the BMC sees no exchange at all.
  json Desc = Board({kModule}, {SetupVariable({{"0x29A", 1}}), Recovery("00")});
  Desc["ipmi_transport"] = false;
  Booted B(Desc);
  EXPECT_EQ(B.Setup()[0x29A], 0);
  EXPECT_EQ(B.Setup()[0x192], 2);
  EXPECT_TRUE(B.S.TheBmc.Transcript().empty());
  const auto Lines = B.Lines();
  EXPECT_TRUE(HasLine(Lines, "[VYR] Recovery BIOS boot mode:0"));
  EXPECT_TRUE(HasLine(Lines, "Locate IpmiTransportProtocol Fail,Status=Not Found"));
}

TEST(BootMode, CopyFeatureAnswers) {
  // The copy feature counts as on only when the report exchange succeeds with at most four bytes,
  // the third byte 0 and the fourth byte 1. The first two bytes are not checked, so 3C 5A 00 01
  // also counts. A three-byte answer prints 0 for the missing byte. A five-byte answer fails as
  // buffer too small and prints only four bytes.
  struct Case {
    json Bmc;
    const char* SendLine;
    int Copy;
  } Cases[] = {
      {{{"replies", {{"boot_mode_report", "3c 5a 00 01"}}}},
       "[VYR] Send BIOS boot mode to BMC:Success ,3C,5A,0,1",
       1},
      {{{"copy_feature", 1}}, "[VYR] Send BIOS boot mode to BMC:Success ,E6,2B,0,1", 1},
      {{{"replies", {{"boot_mode_report", "e6 2b 01 01"}}}},
       "[VYR] Send BIOS boot mode to BMC:Success ,E6,2B,1,1",
       0},
      {{{"replies", {{"boot_mode_report", "e6 2b 00 02"}}}},
       "[VYR] Send BIOS boot mode to BMC:Success ,E6,2B,0,2",
       0},
      {{{"replies", {{"boot_mode_report", "e6 2b 00"}}}},
       "[VYR] Send BIOS boot mode to BMC:Success ,E6,2B,0,0",
       0},
      {{{"faults", {{"boot_mode_report", "one_byte"}}}},
       "[VYR] Send BIOS boot mode to BMC:Success ,C1,0,0,0",
       0},
      {{{"faults", {{"boot_mode_report", "error"}}}, {"copy_feature", 1}},
       "[VYR] Send BIOS boot mode to BMC:Device Error ,0,0,0,0",
       0},
      {{{"replies", {{"boot_mode_report", "e6 2b 00 01 55"}}}},
       "[VYR] Send BIOS boot mode to BMC:Buffer Too Small ,E6,2B,0,1",
       0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.SendLine);
    json Bmc = C.Bmc;
    // Every case sends a one-time legacy request, so a recovery value is left behind exactly when
    // the copy feature is off.
    Bmc["boot_flags"] = Flags(true, false, false);
    Booted B(Board({kModule}, {SetupVariable({{"0x29A", 1}})}, Bmc));
    const auto Lines = B.Lines();
    EXPECT_TRUE(HasLine(Lines, C.SendLine));
    EXPECT_TRUE(HasLine(Lines, "[VYR] IsVoraCopyFeature " + std::to_string(C.Copy)));
    // Without the copy feature a one-time request leaves a recovery value behind.
    EXPECT_EQ(VariableBytes(B.S, "VyrRecoveryBootMode", fixture::kRecoveryGuid).size(),
              C.Copy ? 0u : 1u);
  }
}

TEST(BootMode, OddSetupVariables) {
  // With Setup missing, or 1500 bytes long, the CSM update fails with the printed status and no
  // boot-mode report goes out. A 600-byte Setup, too short to hold the boot-mode byte, still lets
  // the report go out. In every case the driver starts with EFI_SUCCESS.
  struct Case {
    const char* Name;
    std::vector<json> Variables;
    const char* CsmLine; // what UpdateSetupCsmOptions prints, if anything
    size_t WantSetupSize;
    bool ReportSent;
  } Cases[] = {
      {"no Setup", {}, "[VYR] UpdateSetupCsmOptions GetVariable gSetupGuid Not Found", 0, false},
      {"Setup longer than expected",
       {SetupVariable({{"0x29A", 1}}, 1500)},
       "[VYR] UpdateSetupCsmOptions GetVariable gSetupGuid Buffer Too Small",
       1500,
       false},
      {"Setup shorter than the boot mode byte",
       {SetupVariable({{"0x10", 1}}, 600)},
       nullptr,
       600,
       true},
      {"recovery variable of two bytes is left alone",
       {SetupVariable({{"0x29A", 1}}), Recovery("0000")},
       nullptr,
       1081,
       true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Booted B(Board({kModule}, C.Variables));
    // A missing Setup reads back as zero bytes.
    EXPECT_EQ(B.Setup().size(), C.WantSetupSize);
    EXPECT_EQ(Exchanges(B.S, "boot_mode_report").size(), C.ReportSent ? 1u : 0u);
    if (C.CsmLine != nullptr) {
      EXPECT_TRUE(fixture::HasText(B.Lines(), C.CsmLine));
    }
    EXPECT_EQ(B.Reports[0].Started[0], "BmcInventoryDxe: EFI_SUCCESS");
  }
  // The two-byte recovery variable is neither applied nor removed.
  Booted B(Board({kModule}, {SetupVariable({{"0x29A", 1}}), Recovery("0000")}));
  EXPECT_EQ(B.Setup()[0x29A], 1);
  EXPECT_EQ(VariableBytes(B.S, "VyrRecoveryBootMode", fixture::kRecoveryGuid).size(), 2u);
}

TEST(BootMode, FailedSetupWritesAreReported) {
  json Setup = SetupVariable({{"0x29A", 1}});
  // Setup cannot be written, so both the recovery step and the CSM update report Write Protected.
  // The persistent legacy request leaves the mode at 1.
  Setup["write_protected"] = true;
  Booted B(Board({kModule}, {Setup, Policy(1)}, {{"boot_flags", Flags(true, true, false)}}));
  const auto Lines = B.Lines();
  EXPECT_TRUE(HasLine(Lines, "[VYR] Recovery BIOS boot mode:Write Protected"));
  // Adjacent string literals form a single string, so HasText is given both texts as one.
  EXPECT_TRUE(fixture::HasText(Lines,
                               "[VYR] UpdateSetupCsmOptions SetVariable gSetupGuid Write Protected"
                               "[VYR] Register for UpdateQ7InfoCallBack"));
  EXPECT_EQ(B.Setup()[0x29A], 1);
}

// Any answer of any length to any of the driver's commands: the boot goes on, nothing is
// written past a buffer (the sanitizer build checks that) and the transport never hands back
// more than the caller's capacity.
TEST(BootMode, AnswersOfEveryLengthAndContent) {
  // For each command, the most response bytes the driver's buffer takes.
  const std::map<std::string, size_t> Capacity = {{"boot_mode_report", 4},
                                                  {"boot_options_poll", 3},
                                                  {"boot_options_read", 7},
                                                  {"security_status", 3}};
  // A fixed seed, so every run feeds the same answers.
  std::mt19937 Random(7);
  for (const auto& [Command, Cap] : Capacity) {
    // Lengths run from an empty answer, through the exact capacity, to two bytes over it.
    for (size_t Length = 0; Length <= Cap + 2; Length++) {
      std::string Hex;
      for (size_t I = 0; I < Length; I++) {
        // Each byte is two random decimal digits read as hex, so byte values stay within 00 to 99
        // hex and never use letter digits.
        Hex += std::to_string(Random() % 10) + std::to_string(Random() % 10) + " ";
      }
      SCOPED_TRACE(Command + ": " + Hex);
      Booted B(Board({kModule}, {SetupVariable({{"0x29A", 1}}), Policy(1)},
                     {{"replies", {{Command, Hex}}}}));
      EXPECT_EQ(B.Reports[0].Started[0], "BmcInventoryDxe: EFI_SUCCESS");
      for (const auto& E : Exchanges(B.S, Command)) {
        EXPECT_LE(E.Response.size(), Cap);
      }
      EXPECT_EQ(B.Setup().size(), 1081u);
      // Whatever the answers, the boot-mode byte must stay 0 or 1.
      EXPECT_LE(B.Setup()[0x29A], 1);
    }
  }
}

} // namespace
