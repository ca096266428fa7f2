// ToolDiskGuardDxe as board scenarios: its host build boots through the same session as vyrsim,
// against the simulated BMC, PCD service and USB tool disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "sim/bmc/tool_disk_service.h"
#include "sim/platform/ipmi_transport.h"
#include "tests/support/board_fixture.h"

using nlohmann::json;

namespace {

const char* kModule = "ToolDiskGuardDxe";
const std::string kCreated = "Create ReadyToBootEvent, to disable the ivora hdisk : Success";
const std::string kDisabled = "The iVORA option in BMC page is disabled.Status is Success";
const std::string kEnabled = "The iVORA option in BMC page is enabled.Status is Success";
const std::string kCleared = "BIOS send clear iVORA boot once command to bmc is Success";
const std::string kDisconnected = "Disconnect iVORA HDisk Status=Success";
const std::string kDisableSent = "SendiVORADisableCmd to BMC Success";

// A board that boots only the guard, with the tool disk on its usual path. Bmc goes under
// "bmc"; Extra's keys replace the board's.
json Board(json Bmc, json Extra = json::object()) {
  json B = {{"name", "test"},
            {"modules", {kModule}},
            {"bmc", std::move(Bmc)},
            {"tool_disk", true},
            {"max_boots", 1}};
  B.update(Extra);
  return B;
}

std::string Poll(const char* Status, int ReadyData, int I) {
  return std::string("Check iVORA HDisk Ready Or Not:") + Status +
         ",ReadyData=" + std::to_string(ReadyData) + ",i=" + std::to_string(I);
}

struct Booted {
  explicit Booted(const json& B, std::function<void(sim::DxeCore&, sim::Machine&)> AfterPci = {})
      : S(sim::Board::FromJson(B), VYR_MODULE_DIR), Report(Boot(std::move(AfterPci))) {
    // Whatever the path, the guard frees what it allocates and its handler never outlives it.
    EXPECT_TRUE(Report.Leaks.empty());
    EXPECT_FALSE(fixture::HasText(Of("core"), "not pool memory"));
    EXPECT_FALSE(fixture::HasText(Of("core"), "its notification function is gone"));
  }
  sim::BootReport Boot(std::function<void(sim::DxeCore&, sim::Machine&)> AfterPci) {
    S.AfterPciEnumeration = std::move(AfterPci);
    return S.Boot();
  }
  std::vector<std::string> Lines() const { return fixture::Printed(S, kModule); }
  std::vector<std::string> Of(const std::string& Source) const {
    return fixture::Printed(S, Source);
  }
  size_t Sent(const std::string& Command) const { return fixture::Exchanges(S, Command).size(); }
  // Values the guard stored in a PCD entry, in order.
  std::vector<std::string> PcdWrites(const char* Token) const {
    std::vector<std::string> Out;
    const std::string Head = std::string("token ") + Token + " set to ";
    for (const auto& L : Of("pcd")) {
      if (L.rfind(Head, 0) == 0)
        Out.push_back(L.substr(Head.size(), L.find(' ', Head.size()) - Head.size()));
    }
    return Out;
  }
  sim::Session S;
  sim::BootReport Report;
};

TEST(ToolDiskGuard, EntryReadsMirrorsAndClearsBootOnce) {
  struct Case {
    const char* Name;
    json Bmc;
    json Extra;
    std::vector<std::string> Lines; // every line the guard prints in the boot
    std::string Status;
    size_t Clears;
    std::vector<std::string> Mirror; // values written to entry 0x56
  };
  // The skip entry keeps the ReadyToBoot handler quiet where only the entry is looked at.
  const json Skip = {{"pcd", {{"0x54", 1}}}};
  const Case Cases[] = {
      {"option 0",
       {{"ivora", {{"option", 0}}}},
       Skip,
       {kCreated, kDisabled},
       "EFI_SUCCESS",
       0,
       {"0"}},
      {"option 1",
       {{"ivora", {{"option", 1}}}},
       Skip,
       {kCreated, kEnabled, kCleared},
       "EFI_SUCCESS",
       1,
       {"1"}},
      // Called disabled, yet not 0: the boot-once setting is cleared all the same.
      {"option 2",
       {{"ivora", {{"option", 2}}}},
       Skip,
       {kCreated, kDisabled, kCleared},
       "EFI_SUCCESS",
       1,
       {"2"}},
      // Entries that fail close their ReadyToBoot event: the handler never runs.
      {"option query fails",
       {{"faults", {{"ivora_option", "error"}}}},
       json::object(),
       {kCreated, "SendIpmiCommand Failed,Status=Device Error"},
       "EFI_DEVICE_ERROR",
       0,
       {}},
      {"clear boot once fails",
       {{"ivora", {{"option", 1}}}, {"faults", {{"ivora_clear_boot_once", "no_answer"}}}},
       json::object(),
       {kCreated, kEnabled, "BIOS send clear iVORA boot once command to bmc is No Response"},
       "EFI_NO_RESPONSE",
       1,
       {"1"}},
      {"no IPMI transport",
       json::object(),
       {{"ipmi_transport", false}},
       {kCreated, "Locate IpmiTransportProtocol Failed,Status=Not Found"},
       "EFI_NOT_FOUND",
       0,
       {}},
      // No PCD service: nothing is mirrored and the guard is skipped, without a call through
      // a null table.
      {"no PCD service",
       {{"ivora", {{"option", 1}}}},
       {{"pcd_service", false}},
       {kCreated, "Locate PcdProtocol Status= Not Found, iVORA option not mirrored", kEnabled,
        kCleared, "Locate PcdProtocol Status= Not Found, iVORA HDisk guard skipped"},
       "EFI_SUCCESS",
       1,
       {}},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    Booted B(Board(K.Bmc, K.Extra));
    EXPECT_EQ(B.Lines(), K.Lines);
    EXPECT_EQ(B.Report.Started, std::vector<std::string>{std::string(kModule) + ": " + K.Status});
    EXPECT_EQ(B.Sent("ivora_clear_boot_once"), K.Clears);
    EXPECT_EQ(B.PcdWrites("0x56"), K.Mirror);
    EXPECT_EQ(B.Sent("ivora_disable"), 0U);
  }
}

TEST(ToolDiskGuard, ClearBootOnceRequest) {
  Booted B(Board({{"ivora", {{"option", 1}, {"boot_once", true}}}}, {{"pcd", {{"0x54", 1}}}}));
  const auto Clears = fixture::Exchanges(B.S, "ivora_clear_boot_once");
  ASSERT_EQ(Clears.size(), 1U);
  EXPECT_EQ(Clears[0].Request, (std::vector<uint8_t>{0x3C, 0x5A, 0x00, 0x15, 0x00, 0, 0, 0}));
  EXPECT_FALSE(B.S.TheBmc.Service<sim::ToolDiskService>().BootOnce);
}

TEST(ToolDiskGuard, ReadyToBootBranches) {
  struct Case {
    const char* Name;
    json Bmc;
    json Extra;
    std::vector<std::string> Lines; // printed after the entry's two lines
    size_t Disables, Polls;
    bool Done;
    std::vector<std::string> Disconnected;
  };
  const json Ready = {{"ivora", {{"option", 0}}}};
  const Case Cases[] = {
      {"skip entry set", Ready, {{"pcd", {{"0x54", 1}}}}, {}, 0, 0, false, {}},
      {"done entry set", Ready, {{"pcd", {{"0x55", 7}}}}, {}, 0, 0, false, {}},
      {"ready at the first poll",
       Ready,
       json::object(),
       {kDisconnected, kDisableSent, Poll("Success", 0, 0)},
       1,
       1,
       true,
       {"iVORA HDisk LUN 2"}},
      // No Block I/O device on the path: the BMC is still told to switch the disk off.
      {"disk absent",
       Ready,
       {{"tool_disk", false}},
       {"Disconnect iVORA HDisk locate device path Status=Not Found", kDisableSent,
        Poll("Success", 0, 0)},
       1,
       1,
       true,
       {}},
      // Block I/O on the USB device itself: the nearest device on the path is disconnected.
      {"no logical-unit node",
       Ready,
       {{"tool_disk", {{"lun", nullptr}}}},
       {kDisconnected, kDisableSent, Poll("Success", 0, 0)},
       1,
       1,
       true,
       {"iVORA HDisk (USB port 0/0/2)"}},
      {"disable fails",
       {{"faults", {{"ivora_disable", "error"}}}},
       json::object(),
       {kDisconnected, "SendiVORADisableCmd to BMC Device Error"},
       1,
       0,
       false,
       {"iVORA HDisk LUN 2"}},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    Booted B(Board(K.Bmc, K.Extra));
    const auto Lines = B.Lines();
    ASSERT_GE(Lines.size(), 2U);
    EXPECT_EQ(std::vector<std::string>(Lines.begin() + 2, Lines.end()), K.Lines);
    EXPECT_EQ(B.Sent("ivora_disable"), K.Disables);
    EXPECT_EQ(B.Sent("ivora_ready"), K.Polls);
    EXPECT_EQ(B.PcdWrites("0x55"),
              K.Done ? std::vector<std::string>{"1"} : std::vector<std::string>{});
    std::vector<std::string> Disconnected;
    for (const auto& L : B.Of("core")) {
      if (L.rfind("DisconnectController(", 0) == 0)
        Disconnected.push_back(L.substr(21, L.rfind(") by ") - 21));
    }
    EXPECT_EQ(Disconnected, K.Disconnected);
    EXPECT_EQ(B.S.TheBmc.Service<sim::ToolDiskService>().SwitchedOff,
              K.Disables != 0 && K.Polls != 0);
  }
}

// Without pool for the path there is nothing to locate; the BMC is still told.
TEST(ToolDiskGuard, NoPoolForThePath) {
  Booted B(Board({{"ivora", {{"option", 0}}}}),
           [](sim::DxeCore& Core, sim::Machine&) { Core.FailPoolAfter(1); });
  const auto Lines = B.Lines();
  ASSERT_GE(Lines.size(), 4U);
  EXPECT_EQ(Lines[2], "Disconnect iVORA HDisk locate device path Status=Out of Resources");
  EXPECT_EQ(Lines[3], kDisableSent);
  EXPECT_EQ(B.PcdWrites("0x55"), std::vector<std::string>{"1"});
}

double Milliseconds(const std::string& LogLine) {
  return std::strtod(LogLine.c_str() + 1, nullptr);
}

// The handler's poll lines with their simulated times.
std::vector<std::pair<double, std::string>> Polls(const sim::Session& S) {
  std::vector<std::pair<double, std::string>> Out;
  const std::string Tag = std::string("] ") + kModule + ": Check iVORA";
  for (const auto& L : S.TheLog.Lines()) {
    const auto At = L.find(Tag);
    if (At != std::string::npos)
      Out.emplace_back(Milliseconds(L), L.substr(At + 2 + std::strlen(kModule) + 2));
  }
  return Out;
}

TEST(ToolDiskGuard, ReadyOnTheFourthPollThenASecondReadyToBootDoesNothing) {
  Booted B(Board({{"ivora", {{"not_ready_polls", 3}}}}, {{"boot_attempts", 2}}));
  const auto P = Polls(B.S);
  ASSERT_EQ(P.size(), 4U);
  for (int I = 0; I < 4; I++) {
    EXPECT_EQ(P[I].second, Poll("Success", I < 3 ? 1 : 0, I));
  }
  // A 0.2 s stall after each of the three unready answers, and none after the ready one.
  const double Gap = 200.0 + sim::IpmiTransport::kExchangeMicroseconds / 1000.0;
  for (int I = 1; I < 4; I++) {
    EXPECT_NEAR(P[I].first - P[I - 1].first, Gap, 0.0005);
  }
  EXPECT_EQ(B.PcdWrites("0x55"), std::vector<std::string>{"1"});
  // The second boot option's ReadyToBoot finds the event closed.
  EXPECT_EQ(B.Sent("ivora_disable"), 1U);
  EXPECT_EQ(B.Sent("ivora_ready"), 4U);
  EXPECT_TRUE(B.Of("port 0x80").empty());
}

TEST(ToolDiskGuard, NeverReadyGivesUpAfterTwentyFivePollsAndStaysRegistered) {
  struct Case {
    const char* Name;
    json Bmc;
    const char* Status;
    int ReadyData;
  };
  const Case Cases[] = {
      {"never ready", {{"ivora", {{"never_ready", true}}}}, "Success", 1},
      {"polls fail", {{"faults", {{"ivora_ready", "error"}}}}, "Device Error", 0},
      // Three bytes carry no ReadyData: not taken as ready.
      {"answers without ReadyData", {{"replies", {{"ivora_ready", "e6 2b 00"}}}}, "Success", 0},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    Booted B(Board(K.Bmc, {{"boot_attempts", 2}}));
    const auto P = Polls(B.S);
    // Both boot options' ReadyToBoot run the whole wait: a failed wait leaves the event open.
    ASSERT_EQ(P.size(), 50U);
    for (int I = 0; I < 25; I++) {
      EXPECT_EQ(P[I].second, Poll(K.Status, K.ReadyData, I));
      EXPECT_EQ(P[25 + I].second, Poll(K.Status, K.ReadyData, I));
    }
    EXPECT_EQ(B.Of("port 0x80"), (std::vector<std::string>{"POST code 0xFE", "POST code 0xFF",
                                                           "POST code 0xFE", "POST code 0xFF"}));
    EXPECT_TRUE(B.PcdWrites("0x55").empty());
    EXPECT_EQ(B.Sent("ivora_disable"), 2U);
  }
}

} // namespace
