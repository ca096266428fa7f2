// MemRuleCheck booted on simulated boards: its report, line by line.
#include <gtest/gtest.h>

#include "tests/support/board_fixture.h"
#include "uefi/guids.h"

using fixture::HasLine;
using nlohmann::json;

namespace {

// Vendor GUIDs the board's variables are stored under; a variable is matched on its name and its
// GUID together.
constexpr const char* kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
constexpr const char* kMemTestGuid = "0C2F2A3D-BD2A-408F-A7A0-A29B0BDDBE13";

// One board variable with the fixed attributes 7 and Size bytes, each set to Fill.
json Variable(const char* Name, const char* Guid, size_t Size, int Fill = 0) {
  return {{"name", Name}, {"guid", Guid}, {"attributes", 7}, {"size", Size}, {"fill", Fill}};
}

// The default board memory: two sockets, three regions totalling 34 GiB, and one rank group of
// four 1 GiB ranks.
json TwoSocketMemory() {
  return {{"sockets", 2},
          {"regions",
           {{{"size", "2GiB"}},
            {{"size", "2GiB"}, {"hole", true}},
            {{"size", "30GiB"}, {"interleave", "xor"}}}},
          {"ranks", {{{"ranks", {0, 1, 2, 3}}, {"rank_size", "1GiB"}}}}};
}

// No SMRAM: the memory-test service cannot start, as on a production board.
json AppBoard(std::vector<json> Variables = {}, json Extra = json::object()) {
  // Only MemRuleCheck is loaded, on a single boot; every test starts from this board and changes
  // it through Variables and Extra.
  json B = {{"name", "test"},        {"modules", json::array()}, {"applications", {"MemRuleCheck"}},
            {"max_boots", 1},        {"variables", Variables},   {"memory", TwoSocketMemory()},
            {"smram", json::array()}};
  // Top-level keys in Extra replace the defaults whole, as when a test passes its own memory.
  B.update(Extra);
  return B;
}

// Keeps the session alive after Boot, since tests read the BMC transcript from it.
struct AppRun {
  std::unique_ptr<sim::Session> S;
  std::vector<std::string> Lines;
  sim::BootReport Report;
};

AppRun Boot(const json& Board, std::function<void(sim::DxeCore&, sim::Machine&)> Before = {}) {
  AppRun R;
  R.S = std::make_unique<sim::Session>(sim::Board::FromJson(Board), VYR_MODULE_DIR);
  // The hook runs before dispatch, so the protocols or patched boot services it sets up are in
  // place when the application runs.
  R.S->BeforeDispatch = std::move(Before);
  // The board allows one boot, so the last report is the only one.
  R.Report = R.S->Run().back();
  R.Lines = fixture::Printed(*R.S, "MemRuleCheck (console)");
  return R;
}

std::vector<std::string> Between(const std::vector<std::string>& Lines, const std::string& First,
                                 const std::string& Last) {
  // Both markers are included: for {"x", "A", "b", "B"}, Between "A" and "B" gives {"A", "b",
  // "B"}; a missing marker, or a Last found only before First, gives an empty vector.
  auto From = std::find(Lines.begin(), Lines.end(), First);
  auto To = std::find(From, Lines.end(), Last);
  return From == Lines.end() || To == Lines.end() ? std::vector<std::string>{}
                                                  : std::vector<std::string>(From, To + 1);
}

// With no setup variable, the read failure is the first line, and the three memory-test checks
// pass.
TEST(MemRuleCheck, CleanBoardReport) {
  const AppRun R = Boot(AppBoard());
  const std::vector<std::string> Head = {
      "Fail to read variable IntelSetup",
      "MemTest Setup Data check PASS",
      "MemTest Intel Setup backup check PASS",
      "MemTest SMM protocol check PASS",
      "================Memory Map Dump====================",
      "1 0x0000000000000000 0x00000000000000A0 - 7 0x000000000000000F",
      "2 0x0000000000100000 0x000000000007FF00 - 7 0x000000000000000F",
      "3 0x0000000100000000 0x0000000000780000 - 7 0x000000000000000F",
      "====================================================",
      "0\t1\t0\t1\t0\t1\t0\t1\t"};
  // Of the ten expected lines, the first nine are the read failure, the three checks and the
  // five-line map dump; the tenth opens the 20-line table that, with the 2 * 32 lines after it,
  // completes the output.
  ASSERT_GE(R.Lines.size(), Head.size());
  EXPECT_EQ(std::vector<std::string>(R.Lines.begin(), R.Lines.begin() + Head.size()), Head);
  // A scan that succeeds prints nothing of its own: the map dump follows the memory map.
  EXPECT_EQ(R.Lines.size(), 9u + 20 + 2 * 32);
  EXPECT_EQ(R.Report.Applications, std::vector<std::string>{"MemRuleCheck: EFI_SUCCESS"});
  EXPECT_TRUE(R.Report.Leaks.empty());

  // The BMC query: OEM 0x36/0x02 with the enterprise number; the simulated BMC does not know it,
  // and the check stays silent.
  std::vector<sim::BmcExchange> Sent;
  for (const auto& E : R.S->TheBmc.Transcript()) {
    if (E.Module == "MemRuleCheck")
      Sent.push_back(E);
  }
  // Exactly one exchange comes from this application, and its bytes are compared as sent.
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Sent[0].NetFn, 0x36);
  EXPECT_EQ(Sent[0].Cmd, 0x02);
  EXPECT_EQ(Sent[0].Request, (std::vector<uint8_t>{0xE6, 0x2B, 0x00, 0x00, 0xC8, 0x00, 0x00}));
}

TEST(MemRuleCheck, MemoryTestLeftovers) {
  struct Case {
    std::vector<json> Variables;
    bool Protocol;
    std::vector<std::string> Want;
  } Cases[] = {
      {{Variable("MemTestSetup", kMemTestGuid, 1)},
       false,
       {"Sad to meet variable MemTestSetup", "MemTest Intel Setup backup check PASS",
        "MemTest SMM protocol check PASS"}},
      // Larger than the one byte asked for: still there.
      {{Variable("MemTestSetup", kMemTestGuid, 4)},
       false,
       {"Sad to meet variable MemTestSetup", "MemTest Intel Setup backup check PASS",
        "MemTest SMM protocol check PASS"}},
      {{Variable("IntelSetup_ZBB", kSetupGuid, 7000)},
       true,
       {"MemTest Setup Data check PASS", "Sad to meet variable IntelSetup_ZBB",
        "Sad to meet protocol gEfiMemTestSmmProtocolGuid"}},
      // The same name under another vendor GUID is not the backup.
      {{Variable("IntelSetup_ZBB", kMemTestGuid, 8)},
       false,
       {"MemTest Setup Data check PASS", "MemTest Intel Setup backup check PASS",
        "MemTest SMM protocol check PASS"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(json(C.Variables).dump());
    // Static, so the interface pointer installed by the hook stays valid after the lambda returns.
    static UINT8 Interface;
    // C is captured by reference, which holds because the hook runs only inside this Boot call.
    const AppRun R = Boot(AppBoard(C.Variables), [&C](sim::DxeCore& Core, sim::Machine&) {
      if (C.Protocol) {
        EFI_HANDLE H = nullptr;
        Core.InstallProtocol(&H, gEfiMemTestSmmProtocolGuid, &Interface);
      }
    });
    ASSERT_GE(R.Lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(R.Lines.begin() + 1, R.Lines.begin() + 4), C.Want);
    EXPECT_EQ(R.Report.Applications, std::vector<std::string>{"MemRuleCheck: EFI_SUCCESS"});
  }
}

// Each dump line holds 16 bytes, each written as two hex digits and a space: 20 bytes give one
// full line and a line of 4.
TEST(MemRuleCheck, SetupDump) {
  struct Case {
    size_t Size;
    std::vector<std::string> Want; // lines from the title to the end marker
  } Cases[] = {
      {20,
       {"Dump IntelSetup Data:", "A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 ", "A5 A5 A5 A5 ",
        "Dump IntelSetup Data Done"}},
      {16,
       {"Dump IntelSetup Data:", "A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 ",
        "Dump IntelSetup Data Done"}},
  };
  for (const auto& C : Cases) {
    const AppRun R = Boot(AppBoard({Variable("IntelSetup", kSetupGuid, C.Size, 0xA5)}));
    EXPECT_EQ(Between(R.Lines, "Dump IntelSetup Data:", "Dump IntelSetup Data Done"), C.Want);
  }
  // The full 6394 bytes: 400 lines of bytes, the last with 10.
  const AppRun Full = Boot(AppBoard({Variable("IntelSetup", kSetupGuid, 6394, 0x01)}));
  // 6394 = 399 * 16 + 10, so 399 full lines and one of 10 bytes make 400, and the title and end
  // marker bring it to 402; Dump[400], the last byte line, is 10 * 3 = 30 characters.
  const auto Dump = Between(Full.Lines, "Dump IntelSetup Data:", "Dump IntelSetup Data Done");
  ASSERT_EQ(Dump.size(), 402u);
  EXPECT_EQ(Dump[400].size(), 30u);
  // One byte more than the buffer: the read fails.
  const AppRun Long = Boot(AppBoard({Variable("IntelSetup", kSetupGuid, 6395)}));
  // The failed read gives the same first line as a board with no variable at all.
  EXPECT_EQ(Long.Lines.at(0), "Fail to read variable IntelSetup");
  EXPECT_FALSE(HasLine(Long.Lines, "Dump IntelSetup Data Done"));
}

// The map must be walked by the descriptor size the firmware reports: 40 is the bare descriptor,
// 48 and 64 add padding, and the output must not change.
TEST(MemRuleCheck, MemoryMapWithTheFirmwaresStride) {
  const json Descriptors = {
      {{"type", 3}, {"start", "0x0"}, {"pages", "0x9F"}, {"attribute", "0x8000000000000001"}},
      {{"type", 4}, {"start", "0xA0000"}, {"pages", 1}, {"attribute", 0}},
      {{"type", 7}, {"start", "0x100000"}, {"pages", "0x7F00"}, {"attribute", "0xF"}},
      {{"type", 11}, {"start", "0x123456789000"}, {"pages", "0x100000001"}, {"virtual", "0x55"}}};
  // The fourth descriptor's page count needs more than 32 bits and is printed in full; its virtual
  // start does not appear, and its attribute, given no value on the board, comes out as 0xF.
  const std::vector<std::string> Want = {
      "================Memory Map Dump====================",
      "1 0x0000000000000000 0x000000000000009F - 3 0x8000000000000001",
      "2 0x00000000000A0000 0x0000000000000001 - 4 0x0000000000000000",
      "3 0x0000000000100000 0x0000000000007F00 - 7 0x000000000000000F",
      "4 0x0000123456789000 0x0000000100000001 - 11 0x000000000000000F",
      "===================================================="};
  for (int Stride : {40, 48, 64}) {
    SCOPED_TRACE(Stride);
    const AppRun R = Boot(
        AppBoard(json::array(),
                 {{"memory_map", {{"descriptor_size", Stride}, {"descriptors", Descriptors}}}}));
    EXPECT_EQ(Between(R.Lines, Want.front(), Want.back()), Want);
  }
}

// A firmware that reports a descriptor size the map cannot be walked with.
UINTN gReportedStride;
// Returns the real map but replaces the descriptor size with gReportedStride, a global because a
// lambda stored as a boot service cannot capture.
EFI_STATUS EFIAPI BrokenGetMemoryMap(UINTN* MapSize, EFI_MEMORY_DESCRIPTOR* Map, UINTN* Key,
                                     UINTN* DescriptorSize, UINT32* Version) {
  const EFI_STATUS Status =
      sim::DxeCore::Active().GetMemoryMap(MapSize, Map, Key, DescriptorSize, Version);
  *DescriptorSize = gReportedStride;
  return Status;
}

TEST(MemRuleCheck, UnusableDescriptorSizeIsReportedAndTheScanGoesOn) {
  // Each stride is smaller than one 40-byte descriptor, so the map cannot be walked with it.
  for (UINTN Stride : {0, 8, 39}) {
    SCOPED_TRACE(Stride);
    gReportedStride = Stride;
    const AppRun R = Boot(AppBoard(), [](sim::DxeCore& Core, sim::Machine&) {
      Core.BootServices()->GetMemoryMap = BrokenGetMemoryMap;
    });
    EXPECT_TRUE(HasLine(R.Lines, "check_memrules: Bad memory map: descriptor size " +
                                     std::to_string(Stride) + ", map size 144"));
    EXPECT_FALSE(HasLine(R.Lines, "================Memory Map Dump===================="));
    // Five lines instead of nine: the read failure and three checks, then one failure line in
    // place of the five-line dump.
    EXPECT_EQ(R.Lines.size(), 5u + 20 + 2 * 32); // the checks, the failure, the address map
    // The bad map is reported, yet the application still returns EFI_SUCCESS and leaves no
    // allocation behind.
    EXPECT_EQ(R.Report.Applications, std::vector<std::string>{"MemRuleCheck: EFI_SUCCESS"});
    EXPECT_TRUE(R.Report.Leaks.empty());
  }
}

TEST(MemRuleCheck, WithoutTransportOrDecodableMemory) {
  // No IPMI transport, a processor the decode does not know: each check still runs.
  json Memory = TwoSocketMemory();
  // A cpuid value that the address decode does not handle.
  Memory["cpuid"] = "0x50654";
  const AppRun R = Boot(AppBoard(json::array(), {{"ipmi_transport", false}, {"memory", Memory}}));
  ASSERT_GE(R.Lines.size(), 8u);
  // Index 0 is the setup read failure; the transport failure comes next, and the checks follow it.
  EXPECT_EQ(R.Lines[1], "Fail to locate EFI_IPMI_TRANSPORT");
  EXPECT_EQ(R.Lines[2], "MemTest Setup Data check PASS");
  EXPECT_TRUE(HasLine(R.Lines, "Scan address map fail (3)"));
  const auto At = std::find(R.Lines.begin(), R.Lines.end(), "Scan address map fail (3)");
  // 21 is the failure line plus the 20-line table; the 2 * 32 lines that follow a good scan are
  // absent.
  EXPECT_EQ(R.Lines.end() - At, 21); // then the SAD table alone, all zero
  EXPECT_EQ(R.Lines.back(), "0\t0\t0\t0\t0\t0\t0\t0\t");

  // Open page: the configuration check fails after the registers were read.
  Memory = TwoSocketMemory();
  // With the page left open, the registers are still read, so their values appear even though the
  // configuration check fails with (6).
  Memory["closed_page"] = false;
  const AppRun Open = Boot(AppBoard(json::array(), {{"memory", Memory}}));
  EXPECT_TRUE(HasLine(Open.Lines, "Scan address map fail (6)"));
  EXPECT_TRUE(HasLine(Open.Lines, "0-0-20\t1-0-20\t2-0-20\t3-0-20\t"));
  // A failed scan still ends in EFI_SUCCESS.
  EXPECT_EQ(Open.Report.Applications, std::vector<std::string>{"MemRuleCheck: EFI_SUCCESS"});
}

} // namespace
