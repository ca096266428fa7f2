// The configuration exchange as board scenarios: the driver's host build boots through the same
// session as vyrsim, against the simulated BMC, across resets.
#include <gtest/gtest.h>

#include "sim/bmc/bios_config_service.h"
#include "tests/bios_config/setup_model.h"

using nlohmann::json;

namespace {

// Filters printed lines and builds expected start strings such as "BiosConfigSyncDxe:
// EFI_SUCCESS".
const char* kModule = "BiosConfigSyncDxe";

// Boots a board built from JSON and keeps the session with one report per boot. S is declared
// before Reports, so the session exists when Reports' initializer calls S.Run; reordering the
// members would run an unconstructed session.
struct Booted {
  explicit Booted(const json& B, int Boots = 1)
      : S(sim::Board::FromJson(B), VYR_MODULE_DIR), Reports(S.Run(Boots)) {}
  std::vector<std::string> Lines() const { return fixture::Printed(S, kModule); }
  const sim::BiosConfigService& Bmc() const { return S.TheBmc.Service<sim::BiosConfigService>(); }
  std::vector<uint8_t> Previous() const {
    return fixture::VariableBytes(S, "PreviousSetupBiosConfg", setup::kPreviousGuid);
  }
  // Counts the bios_config_get exchanges logged during the given boot, numbered from 1; zero means
  // the driver never asked the BMC for a request.
  int Asked(int Boot) const {
    int N = 0;
    for (const auto& E : fixture::Exchanges(S, "bios_config_get"))
      N += E.Boot == Boot;
    return N;
  }
  sim::Session S;
  std::vector<sim::BootReport> Reports;
};

// Custom_ID 9 is the value the tests expect copied into IntelSetup[0x74] and ServerSetup[1]. The
// request is added as hex only when given. Extra carries other keys such as faults or boot_flags,
// and any bios_config already in it is replaced.
json BmcState(const setup::Record* Request, json Extra = json::object()) {
  json Config = {{"custom_id", 9}};
  if (Request != nullptr)
    Config["request"] = setup::RecordHex(*Request);
  Extra["bios_config"] = Config;
  return Extra;
}

std::vector<uint8_t> Bytes(const setup::Record& R) {
  return {R.begin(), R.end()};
}

// With no PreviousSetupBiosConfg, the current configuration counts as changed. It is read twice,
// reported, and stored as the previous record, and the BMC is never asked for a request.
TEST(Exchange, FirstBootReportsWithoutAskingEveryMessageExact) {
  const setup::Vars Base = setup::Baseline();
  const setup::Record Current = setup::RecordOf(Base);
  Booted B(setup::Board(Base, nullptr, BmcState(&Current)));
  const std::vector<std::string> Want = {
      "[VYR] Modify BIOS config according to BMC Start.",
      "[VYR] Get current BIOS configuration from NVRAM.",
      "BootMode 1, UP0 0, UP1 1, LP0 0, LP1 1",
      "[VYR] Get current BIOS configuration from NVRAM success,Status=Success",
      "[VYR] Get current BIOS configuration from NVRAM.",
      "BootMode 1, UP0 0, UP1 1, LP0 0, LP1 1",
      "[VYR] Get current BIOS configuration from NVRAM success,Status=Success",
      "[VYR] Current BIOS configuration is different with previous BIOS configuration.",
      "[VYR] Report BIOS configuration to BMC Success,Status=Success",
      "[VYR] Modify BIOS config according to BMC End.",
  };
  EXPECT_EQ(B.Lines(), Want);
  EXPECT_EQ(B.Asked(1), 0);
  EXPECT_EQ(B.Previous(), Bytes(Current));
  const auto Reports = fixture::Exchanges(B.S, "bios_config_report");
  ASSERT_EQ(Reports.size(), 1U);
  // The report is four header bytes followed by the 42 record bytes, 46 bytes in all.
  std::vector<uint8_t> WantRequest = {0x3C, 0x5A, 0x00, 0x1B};
  WantRequest.insert(WantRequest.end(), Current.begin(), Current.end());
  EXPECT_EQ(Reports[0].Request, WantRequest);
  EXPECT_EQ(B.Reports[0].Started, std::vector<std::string>{"BiosConfigSyncDxe: EFI_SUCCESS"});
}

TEST(Exchange, Branches) {
  struct Case {
    const char* Name;
    // NoPrevious leaves out PreviousSetupBiosConfg. LocalChange stores it with bit 0 of byte 0
    // flipped, so the setup looks edited since the last report.
    enum { NoPrevious, Equal, LocalChange } Previous;
    std::map<int, uint8_t> RequestChanges; // on top of the current record
    json Faults;
    json ServiceKeys; // more keys under bios_config
    int Asked;
    std::vector<std::string> WantLines;
    std::vector<std::string> NoLines;
    std::string WantStatus;
    // WantReported patches the current record to give the bytes expected in the variables, in
    // PreviousSetupBiosConfg and, on success, at the BMC. WantCustomId is the value expected in
    // both Custom_ID copies.
    std::map<int, uint8_t> WantReported = {}; // record bytes the BMC must have been told
    uint8_t WantCustomId = 9;
  };
  const std::string Different =
      "[VYR] Requested BIOS configuration is different with current BIOS configuration.";
  const std::string Success = "[VYR] Report BIOS configuration to BMC Success,Status=Success";
  // The change {0, 0} clears byte 0, which the baseline sets to 1, so the request differs from the
  // setup. Cases listing Different under NoLines check that such a request is ignored: on a first
  // boot, after a local change, or when the answer or command fails.
  const Case Cases[] = {
      {"first boot", Case::NoPrevious, {{0, 0}}, {}, {}, 0, {Success}, {Different}, "EFI_SUCCESS"},
      {"local change wins",
       Case::LocalChange,
       {{0, 0}},
       {},
       {},
       0,
       {Success},
       {Different},
       "EFI_SUCCESS"},
      {"request equal to the setup",
       Case::Equal,
       {},
       {},
       {},
       1,
       {Success},
       {Different},
       "EFI_SUCCESS"},
      {"boot order only: no reset, reported at once",
       Case::Equal,
       {{20, 4}, {21, 7}},
       {},
       {},
       1,
       {Different, "[VYR] Validate complete, ResetType=0", Success},
       {"[VYR] Power cycle reset.", "[VYR] Without power cycle reset."},
       "EFI_SUCCESS",
       {{20, 4}, {21, 7}}},
      {"44-byte answer",
       Case::Equal,
       {{0, 0}},
       {},
       {{"answer_bytes", 44}},
       1,
       {"[VYR] Get BIOS configuration from BMC Fail,Status=Success", Success},
       {Different},
       "EFI_SUCCESS"},
      {"46-byte answer",
       Case::Equal,
       {{0, 0}},
       {},
       {{"answer_bytes", 46}},
       1,
       {"[VYR] Get BIOS configuration from BMC Fail,Status=Buffer Too Small", Success},
       {Different},
       "EFI_SUCCESS"},
      {"request command fails",
       Case::Equal,
       {{0, 0}},
       {{"bios_config_get", "error"}},
       {},
       1,
       {"[VYR] Get BIOS configuration from BMC Fail,Status=Device Error", Success},
       {Different},
       "EFI_SUCCESS"},
      {"report answered with another header",
       Case::Equal,
       {},
       {{"bios_config_report", "wrong_enterprise"}},
       {},
       1,
       {"[VYR] Modify BIOS config according to BMC End."},
       {Success, "[VYR] Report BIOS configuration to BMC Fail,Status=Success"},
       "EFI_SUCCESS"},
      {"report fails",
       Case::Equal,
       {},
       {{"bios_config_report", "error"}},
       {},
       1,
       {"[VYR] Report BIOS configuration to BMC Fail,Status=Device Error"},
       {Success},
       "EFI_DEVICE_ERROR"},
      {"Custom_ID command fails: 0 is written",
       Case::Equal,
       {},
       {{"custom_id", "error"}},
       {},
       1,
       {"[VYR] Get Custom_ID from BMC Fail,Status=Device Error", Success},
       {},
       "EFI_SUCCESS",
       {},
       0},
  };
  // Each case boots once from a fresh baseline, with the previous and request records starting as
  // copies of the current one.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const setup::Vars Base = setup::Baseline();
    const setup::Record Current = setup::RecordOf(Base);
    setup::Record Previous = Current;
    if (C.Previous == Case::LocalChange)
      Previous[0] ^= 1;
    setup::Record Request = Current;
    for (auto [Byte, Value] : C.RequestChanges)
      Request[Byte] = Value;
    json Bmc = BmcState(&Request);
    if (C.Faults.is_object())
      Bmc["faults"] = C.Faults;
    if (C.ServiceKeys.is_object())
      Bmc["bios_config"].update(C.ServiceKeys);
    // NoPrevious passes nullptr, so the board has no PreviousSetupBiosConfg variable at all.
    Booted B(setup::Board(Base, C.Previous == Case::NoPrevious ? nullptr : &Previous, Bmc));

    // No case resets; even the boot-order change is applied with reset type 0.
    ASSERT_EQ(B.Reports.size(), 1U);
    EXPECT_FALSE(B.Reports[0].Reset);
    EXPECT_EQ(B.Reports[0].Started,
              std::vector<std::string>{std::string(kModule) + ": " + C.WantStatus});
    EXPECT_EQ(B.Asked(1), C.Asked);
    const auto Lines = B.Lines();
    for (const auto& L : C.WantLines)
      EXPECT_TRUE(fixture::HasLine(Lines, L)) << L;
    for (const auto& L : C.NoLines)
      EXPECT_FALSE(fixture::HasLine(Lines, L)) << L;

    // What is stored and reported is what the variables now hold.
    const setup::Vars After = setup::Read(B.S);
    setup::Record Want = Current;
    for (auto [Byte, Value] : C.WantReported)
      Want[Byte] = Value;
    EXPECT_EQ(setup::RecordOf(After), Want);
    EXPECT_EQ(B.Previous(), Bytes(Want));
    // Only successful cases check the BMC copy; the failing report case ends with EFI_DEVICE_ERROR
    // and its BMC copy is not examined.
    if (C.WantStatus == "EFI_SUCCESS") {
      ASSERT_TRUE(B.Bmc().Reported);
      EXPECT_EQ(*B.Bmc().Reported, Want);
    }
    EXPECT_EQ(After.at("IntelSetup")[0x74], C.WantCustomId);
    EXPECT_EQ(After.at("ServerSetup")[1], C.WantCustomId);
    // In every case, no byte outside option targets, boot lists and Custom_ID copies may change.
    EXPECT_EQ(setup::StrayChanges(Base, After), "");
  }
}

// Failures before the exchange: nothing is written that was not read, and nothing is reported.
TEST(Exchange, FailuresBeforeTheExchange) {
  struct Case {
    const char* Name;
    // A size of -1 removes the variable, a positive size resizes it and pads with 0x77, and 0
    // leaves it as it is.
    std::string Variable; // missing (size -1) or resized
    int Size;
    bool Transport;
    std::vector<std::string> WantLines;
    std::string WantStatus;
    bool Reported;
    bool CustomIdCopied; // into whatever setup variables could be read
  };
  // Only a missing ServerSetup still lets the exchange reach a report. The other cases end the
  // driver with the listed status and report nothing.
  const Case Cases[] = {
      {"no IPMI transport",
       "",
       0,
       false,
       {"[VYR] Locate IpmiTransportProtocol Fail,Status=Not Found"},
       "EFI_NOT_FOUND",
       false,
       false},
      {"NetworkStackVar missing",
       "NetworkStackVar",
       -1,
       true,
       {"Get NetworkStackSetupData from NVRAM Fail,Status=Not Found",
        "[VYR] Get current config fail."},
       "EFI_NOT_FOUND",
       false,
       true},
      {"IntelSetup of another size",
       "IntelSetup",
       6000,
       true,
       {"[VYR] Get SystemConfiguration Fail,Status=Bad Buffer Size",
        "[VYR] Get SystemConfiguration from NVRAM Fail,Status=Bad Buffer Size",
        "[VYR] Get current config fail."},
       "EFI_BAD_BUFFER_SIZE",
       false,
       true},
      {"Setup missing",
       "Setup",
       -1,
       true,
       {"[VYR] Get SetupData from NVRAM Fail,Status=Not Found"},
       "EFI_NOT_FOUND",
       false,
       true},
      {"ServerSetup missing",
       "ServerSetup",
       -1,
       true,
       {"[VYR] Get ServerMgmtConfiguration Fail,Status=Not Found",
        "[VYR] Report BIOS configuration to BMC Success,Status=Success"},
       "EFI_SUCCESS",
       true,
       true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const setup::Record Current = setup::RecordOf(setup::Baseline());
    // Previous and the BMC request both equal the unaltered baseline record, so only the altered
    // variable can make this boot differ.
    const setup::Vars Base = setup::Altered(setup::Baseline(), C.Variable, C.Size);
    json Board = setup::Board(Base, &Current, BmcState(&Current));
    // With the transport absent nothing is fetched, so even the Custom_ID copy does not happen.
    Board["ipmi_transport"] = C.Transport;
    Booted B(Board);
    const auto Lines = B.Lines();
    for (const auto& L : C.WantLines)
      EXPECT_TRUE(fixture::HasLine(Lines, L)) << L;
    EXPECT_EQ(B.Reports[0].Started,
              std::vector<std::string>{std::string(kModule) + ": " + C.WantStatus});
    EXPECT_EQ(fixture::Exchanges(B.S, "bios_config_report").size(), C.Reported ? 1U : 0U);

    setup::Vars After = setup::Read(B.S);
    // Variables that read back empty are dropped. A variable erased from Base then matches its
    // absence, and one the driver created or removed changes the count.
    for (auto It = After.begin(); It != After.end();)
      It = It->second.empty() ? After.erase(It) : std::next(It);
    ASSERT_EQ(After.size(), Base.size()) << "a variable appeared or vanished";
    setup::Vars Want = Base;
    // Custom_ID 9 lands in ServerSetup[1] when that variable exists, but in IntelSetup[0x74] only
    // when IntelSetup kept its 6394-byte baseline size, so the 6000-byte case gets no copy there.
    if (C.CustomIdCopied) {
      if (Want.count("ServerSetup"))
        Want["ServerSetup"][1] = 9;
      if (Want.count("IntelSetup") && Want["IntelSetup"].size() == 6394)
        Want["IntelSetup"][0x74] = 9;
    }
    // Apart from those copies, every variable must match the altered baseline byte for byte.
    EXPECT_TRUE(After == Want);
  }
}

// Boot after boot: a request is fetched and applied, the platform resets at the write, the
// applied configuration is reported, the request is found equal and nothing more happens.
TEST(Exchange, RhythmAcrossResets) {
  // WantReset is the port write expected to end boot 1, or nullopt when boot 1 must not reset.
  struct Case {
    const char* Name;
    std::map<int, uint8_t> Changes;
    std::string ProtectedVariable;
    std::optional<std::string> WantReset; // of boot 1
    std::string LastLineOfBoot1;
  };
  // Record byte 0 needs reset class 1 (0x06 written to port 0xCF9), while byte 4 needs class 2,
  // and class 2 wins (0x0E). Byte 19 targets NetworkStackVar, so write-protecting that variable
  // makes the apply fail.
  const Case Cases[] = {
      {"class 1 only: reset without power cycle",
       {{0, 0}},
       "",
       "port 0xCF9 write 0x06",
       "[VYR] Without power cycle reset."},
      {"class 1 and 2: the power cycle comes first and ends the boot",
       {{0, 0}, {4, 0}, {20, 3}},
       "",
       "port 0xCF9 write 0x0E",
       "[VYR] Power cycle reset."},
      {"write-protected network stack: no reset, no loop",
       {{19, 40}},
       "NetworkStackVar",
       std::nullopt,
       "[VYR] Modify BIOS config according to BMC End."},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const setup::Vars Base = setup::Baseline();
    const setup::Record Current = setup::RecordOf(Base);
    setup::Record Request = Current;
    for (auto [Byte, Value] : C.Changes)
      Request[Byte] = Value;
    json Board = setup::Board(Base, &Current, BmcState(&Request));
    // Only the named variable is write-protected; the empty name in the first two cases matches
    // none.
    for (auto& V : Board["variables"])
      if (V["name"] == C.ProtectedVariable)
        V["write_protected"] = true;
    // Three boots: apply and reset, report the applied record, then find the request equal.
    Booted B(Board, 3);

    ASSERT_EQ(B.Reports.size(), 3U);
    EXPECT_FALSE(B.S.ResetLoop());
    EXPECT_EQ(B.Reports[0].Reset, C.WantReset);
    EXPECT_FALSE(B.Reports[1].Reset);
    EXPECT_FALSE(B.Reports[2].Reset);
    // Boot 1 asks, boot 2 reports what was applied without asking, boot 3 asks and finds it.
    EXPECT_EQ(B.Asked(1), 1);
    // After a reset, the next boot reports without asking; without a reset, boot 2 asks again just
    // as boot 1 did.
    EXPECT_EQ(B.Asked(2), C.WantReset ? 0 : 1);
    EXPECT_EQ(B.Asked(3), 1);

    // Nothing runs after the reset write: boot 1's last line is the reset message.
    std::vector<std::string> Boot1;
    // Collects this module's text from boot 1 only, stopping at the boot 2 marker; 21 is the
    // length of "] BiosConfigSyncDxe: ".
    for (const auto& L : B.S.TheLog.Lines()) {
      if (L.find("=== boot 2 ") != std::string::npos)
        break;
      if (L.find("] BiosConfigSyncDxe: ") != std::string::npos)
        Boot1.push_back(L.substr(L.find("] BiosConfigSyncDxe: ") + 21));
    }
    ASSERT_FALSE(Boot1.empty());
    EXPECT_EQ(Boot1.back(), C.LastLineOfBoot1);

    const setup::Vars After = setup::Read(B.S);
    EXPECT_EQ(setup::StrayChanges(Base, After), "");
    // With a reset, the request became the configuration and was reported. Without one, the setup
    // stays as it was and the protected write failure is logged.
    if (C.WantReset) {
      EXPECT_EQ(setup::RecordOf(After), Request);
      EXPECT_EQ(*B.Bmc().Reported, Request);
    } else {
      EXPECT_EQ(setup::RecordOf(After), Current);
      EXPECT_TRUE(fixture::HasLine(
          B.Lines(), "[VYR] Set valid network stack data to NVRAM Fail,Status=Write Protected"));
    }
  }
}

// Persistent UEFI boot flags and a requested legacy boot mode: each driver undoes the other on
// every boot. The boot loop stops at the board's bound and says who did what.
TEST(Exchange, TwoDriversThatDisagreeLoopUntilTheBound) {
  // Byte 14 is the boot mode at Setup[0x29A]. Setting it to 0 requests legacy, while the
  // persistent boot flags have BmcInventoryDxe write it back to 01.
  const setup::Vars Base = setup::Baseline();
  const setup::Record Current = setup::RecordOf(Base);
  setup::Record Request = Current;
  Request[14] = 0;
  json Bmc =
      BmcState(&Request, {{"boot_flags", {{"valid", true}, {"persistent", true}, {"uefi", true}}}});
  json Board = setup::Board(Base, &Current, Bmc, {"BmcInventoryDxe", kModule});
  // One boot that resets is no loop yet: a bound of one boot stops the run without the error.
  Board["max_boots"] = 1;
  Booted One(Board, 1);
  ASSERT_EQ(One.Reports.size(), 1U);
  EXPECT_TRUE(One.Reports[0].Reset);
  EXPECT_FALSE(One.S.ResetLoop());
  Board["max_boots"] = 3;
  // Only one boot is requested, yet three reports come back: the session keeps booting after each
  // reset until max_boots, then flags the loop.
  Booted B(Board, 1);
  ASSERT_TRUE(B.S.ResetLoop());
  ASSERT_EQ(B.Reports.size(), 3U);
  for (const auto& R : B.Reports) {
    EXPECT_EQ(R.Reset, "port 0xCF9 write 0x0E");
    EXPECT_EQ(R.ResetBy, kModule);
  }
  // The loop text names the resetting module with its boots and port write, and the Setup byte
  // each driver wrote with the value it wrote.
  const std::string& Why = B.S.ResetLoopText();
  EXPECT_NE(Why.find("BiosConfigSyncDxe reset on boots 1, 2, 3 (port 0xCF9 write 0x0E)"),
            std::string::npos)
      << Why;
  EXPECT_NE(Why.find("\"Setup\"[0x29A] by BiosConfigSyncDxe (to 00) and BmcInventoryDxe (to 01)"),
            std::string::npos)
      << Why;
}

} // namespace
