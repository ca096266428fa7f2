// Validation of a requested configuration and the boot-priority reordering, called directly on
// the driver's code with the simulated core's variable services behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "bios_config_sync/bios_config_sync.h"
#include "common/module_globals.h"
#include "sim/core/dxe_core.h"
#include "sim/platform/debug_service.h"
#include "tests/bios_config/setup_model.h"
#include "uefi/guids.h"
#include "tests/support/dxe_fixture.h"

namespace {

// The driver's globals pointed at a fresh core; the variables are put in by each case.
class Driver : public ::testing::Test, protected fixture::SimulatedDxe {
protected:
  // Every print goes into TheLog tagged with the module the core reports as current at that
  // moment; Printed relies on that tag to keep only the lines written under the "test" scope.
  sim::DebugService Debug{TheLog, [this] { return Core.CurrentModule(); }};
  // Held for the fixture's whole lifetime, so every call a case makes into the driver runs, and
  // prints, as the module "test".
  sim::DxeCore::ModuleScope Running{Core, "test"};

  // The globals are reset before they are pointed at this fixture's core. The debug-print protocol
  // is installed so that the driver's prints land in TheLog. If the installation fails, the case
  // ends before it runs.
  void SetUp() override {
    ResetModuleGlobals();
    SystemTable = Core.SystemTable();
    BootServices = Core.BootServices();
    RuntimeServices = Core.RuntimeServices();
    EFI_HANDLE H = nullptr;
    ASSERT_EQ(Core.InstallProtocol(&H, gDebugPrintServiceGuid, Debug.Interface()), EFI_SUCCESS);
  }
  // Stores or overwrites each named variable with attributes value 7, under the GUID setup::GuidOf
  // gives for its name. Variables not in V stay in the store as they are.
  void Put(const setup::Vars& V) {
    for (const auto& [Name, Data] : V) {
      Variables.Put(sim::Utf8ToUtf16(Name), *sim::ParseGuid(setup::GuidOf(Name)), 7, Data);
    }
  }
  setup::Vars Get() const {
    setup::Vars V;
    // Only these four variables are read back, so a variable with any other name never shows in a
    // Diff. One that is absent is left out of the map, and Diff reports it as missing.
    for (const char* Name : {"IntelSetup", "Setup", "NetworkStackVar", "ServerSetup"}) {
      if (const auto* Found =
              Variables.Find(sim::Utf8ToUtf16(Name), *sim::ParseGuid(setup::GuidOf(Name)))) {
        V[Name] = Found->Data;
      }
    }
    return V;
  }
  // Lines printed since line From of the log.
  std::vector<std::string> Printed(size_t From = 0) {
    // Flushed first, so anything the service still holds is in the log before the log is scanned.
    Debug.Flush();
    std::vector<std::string> Out;
    // Starting at From lets a case ignore the lines printed before a log size it saved.
    for (size_t Index = From; Index < TheLog.Lines().size(); Index++) {
      const std::string& L = TheLog.Lines()[Index];
      // The marker is the module tag around "test". At + 8 skips its eight characters and keeps
      // only the printed text. Lines from any other module are dropped.
      auto At = L.find("] test: ");
      if (At != std::string::npos)
        Out.push_back(L.substr(At + 8));
    }
    return Out;
  }
};

// "IntelSetup[0xB7] 01 -> 00" for every byte that differs.
std::string Diff(const setup::Vars& Want, const setup::Vars& Got) {
  // Returns an empty string exactly when Got holds the same variables as Want, with the same sizes
  // and bytes. Offsets and byte values are both printed in hex, because std::hex is set before
  // either is written.
  std::ostringstream Out;
  for (const auto& [Name, Data] : Want) {
    auto It = Got.find(Name);
    if (It == Got.end()) {
      Out << Name << " missing; ";
      continue;
    }
    // A size mismatch is reported once and the byte comparison is skipped, so no index past the
    // shorter buffer is read.
    if (It->second.size() != Data.size()) {
      Out << Name << " has " << It->second.size() << " bytes; ";
      continue;
    }
    for (size_t I = 0; I < Data.size(); I++) {
      if (Data[I] != It->second[I])
        Out << Name << "[0x" << std::hex << I << "] " << int(Data[I]) << " -> "
            << int(It->second[I]) << std::dec << "; ";
    }
  }
  // The second pass catches variables that are present in Got but not in Want.
  for (const auto& [Name, Data] : Got)
    if (!Want.count(Name))
      Out << Name << " appeared; ";
  return Out.str();
}

TEST_F(Driver, EveryOptionTakesOnlyItsValuesAndAsksForItsReset) {
  const setup::Vars Base = setup::Baseline();
  const setup::Record Current = setup::RecordOf(Base);
  for (const setup::Option& O : setup::Options()) {
    for (int Value = 0; Value < 256; Value++) {
      // The store is restored to the baseline for every value, so each value starts from the same
      // state and a rejected value cannot affect the next one.
      Put(Base);
      setup::Record Request = Current;
      Request[O.Byte] = static_cast<uint8_t>(Value);
      uint8_t Reset = 0;
      ValidateAndApply(Request.data(), &Reset);

      setup::Vars Want = Base;
      // A change is expected only when the value differs from what the record already holds and
      // setup::Allowed accepts it. An allowed value equal to the current one must neither write
      // anything nor ask for a reset.
      const bool Changes = Value != Current[O.Byte] && setup::Allowed(O, Value);
      if (Changes) {
        // An inverted option stores the opposite sense: a request of 0 stores 1, and any other
        // allowed value stores 0.
        Want[O.Variable][O.Offset] = O.Inverted ? (Value == 0 ? 1 : 0) : Value;
      }
      // Only the option's own class may be asked for, and only when something changed. Reset
      // starts at 0 and nothing else in the request differs from the baseline.
      ASSERT_EQ(Reset, Changes ? O.ResetClass : 0) << "byte " << O.Byte << " = " << Value;
      ASSERT_EQ(Diff(Want, Get()), "") << "byte " << O.Byte << " = " << Value;
    }
  }
  // Bytes with no target change nothing, whatever they hold.
  for (int Byte = 12; Byte < 42; Byte = Byte == 12 ? 28 : Byte + 1) {
    // One low value, one mixed bit pattern and all bits set. None of them may change a variable or
    // ask for a reset.
    for (int Value : {1, 0x55, 0xFF}) {
      Put(Base);
      setup::Record Request = Current;
      Request[Byte] = static_cast<uint8_t>(Value);
      uint8_t Reset = 0;
      ValidateAndApply(Request.data(), &Reset);
      ASSERT_EQ(Reset, 0) << "byte " << Byte;
      ASSERT_EQ(Diff(Base, Get()), "") << "byte " << Byte;
    }
  }
}

TEST_F(Driver, ResetClassesCombineAndTheInvertedByteTurnsAround) {
  struct Case {
    const char* Name;
    std::map<int, uint8_t> Changes;
    uint8_t WantReset;
  };
  // The first two cases show how classes combine. One class-1 and one class-2 change give 3, but
  // two class-1 changes give 1, not 2, so the classes are OR'ed as bits rather than added. Bytes
  // 20 and 21 only reorder boot entries and ask for no reset.
  const Case Cases[] = {
      {"class 1 and class 2", {{0, 0}, {4, 0}}, 3},
      {"two class 1", {{2, 3}, {11, 2}}, 1},
      {"boot order only", {{20, 4}, {21, 7}}, 0},
      {"byte 22 of 0 when 0x1C8 is 0", {{22, 0}}, 2},
      {"every option rejected", {{9, 4}, {10, 3}, {19, 51}, {14, 3}, {22, 2}}, 0},
  };
  for (const Case& C : Cases) {
    setup::Vars Base = setup::Baseline();
    Put(Base);
    setup::Record Request = setup::RecordOf(Base);
    for (auto [Byte, Value] : C.Changes)
      Request[Byte] = Value;
    uint8_t Reset = 0;
    ValidateAndApply(Request.data(), &Reset);
    EXPECT_EQ(Reset, C.WantReset) << C.Name;
  }
  // Every byte outside its set at once (0xFF for PB and SB is "no such entry").
  {
    const setup::Vars Base = setup::Baseline();
    Put(Base);
    // Filled entirely with 0xFF, so every byte of the record holds a value outside its set, not
    // only the bytes of known options.
    setup::Record Request;
    Request.fill(0xFF);
    uint8_t Reset = 0;
    ValidateAndApply(Request.data(), &Reset);
    EXPECT_EQ(Reset, 0);
    EXPECT_EQ(Diff(Base, Get()), "");
  }
  // 0x1C8 holding 1 reads as 0; a request of 1 stores 0 there.
  setup::Vars Base = setup::Baseline();
  // With 0x1C8 at 1, the record built from the variables shows byte 22 as 0. Writing 1 back stores
  // 0 and asks for reset class 2.
  Base["IntelSetup"][0x1C8] = 1;
  Put(Base);
  setup::Record Request = setup::RecordOf(Base);
  ASSERT_EQ(Request[22], 0);
  Request[22] = 1;
  uint8_t Reset = 0;
  ValidateAndApply(Request.data(), &Reset);
  EXPECT_EQ(Reset, 2);
  EXPECT_EQ(Get()["IntelSetup"][0x1C8], 0);
}

// Variables that cannot be read are never written back from an unfilled buffer, and a change
// whose variable could not be written asks for no reset.
TEST_F(Driver, UnreadableAndUnwritableVariables) {
  struct Case {
    const char* Name;
    std::string Variable; // the variable in trouble
    int Size;             // -1: missing; 0: as it is
    bool Protected;
    std::map<int, uint8_t> Changes;
    uint8_t WantReset;
    std::vector<std::string> WantChanged; // "IntelSetup[0xb7]"
    std::string WantLine;
  };
  // The size cases expect IntelSetup to be 6394 bytes. One byte fewer reads as a bad buffer size
  // and one more as buffer too small, and neither applies a change. With NetworkStackVar missing,
  // byte 0 still changes IntelSetup[0xb7] and asks for reset 1, while the byte-19 change is
  // dropped. With IntelSetup write-protected, byte 4's class-2 change is lost and only byte 11
  // lands in Setup[0x192]. The reset asked for is therefore 1, not the 3 the two changes would
  // give together.
  const Case Cases[] = {
      {"IntelSetup missing",
       "IntelSetup",
       -1,
       false,
       {{0, 0}},
       0,
       {},
       "[VYR] Get system configuration from NVRAM Fail,Status=Not Found"},
      {"IntelSetup one byte short",
       "IntelSetup",
       6393,
       false,
       {{0, 0}},
       0,
       {},
       "[VYR] Get system configuration from NVRAM Fail,Status=Bad Buffer Size"},
      {"IntelSetup one byte long",
       "IntelSetup",
       6395,
       false,
       {{0, 0}},
       0,
       {},
       "[VYR] Get system configuration from NVRAM Fail,Status=Buffer Too Small"},
      {"Setup missing",
       "Setup",
       -1,
       false,
       {{0, 0}},
       0,
       {},
       "[VYR] Get setup data from NVRAM Fail,Status=Not Found"},
      {"NetworkStackVar missing",
       "NetworkStackVar",
       -1,
       false,
       {{0, 0}, {19, 40}},
       1,
       {"IntelSetup[0xb7]"},
       "[VYR] Validate complete, ResetType=1"},
      {"NetworkStackVar of 8 bytes",
       "NetworkStackVar",
       8,
       false,
       {{19, 40}},
       0,
       {},
       "[VYR] Validate complete, ResetType=0"},
      {"NetworkStackVar write-protected",
       "NetworkStackVar",
       0,
       true,
       {{19, 40}},
       0,
       {},
       "[VYR] Set valid network stack data to NVRAM Fail,Status=Write Protected"},
      {"IntelSetup write-protected",
       "IntelSetup",
       0,
       true,
       {{4, 0}, {11, 2}},
       1,
       {"Setup[0x192]"},
       "[VYR] Set valid system configuration to NVRAM Fail,Status=Write Protected"},
      {"Setup write-protected",
       "Setup",
       0,
       true,
       {{14, 0}, {0, 0}},
       1,
       {"IntelSetup[0xb7]"},
       "[VYR] Set valid setup data to NVRAM Fail,Status=Write Protected"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The store is replaced for each case, because an earlier case may have removed, resized or
    // write-protected a variable.
    Variables = sim::VariableStore();
    // Printed is read from this point, so each case's expected line is looked for only among that
    // case's own prints.
    const size_t LogStart = TheLog.Lines().size();
    const setup::Record Current = setup::RecordOf(setup::Baseline());
    // A size of -1 removes the named variable and 0 leaves it as it is. Any other value gives it
    // that many bytes.
    const setup::Vars Base = setup::Altered(setup::Baseline(), C.Variable, C.Size);
    Put(Base);
    if (C.Protected)
      Variables.Protect(sim::Utf8ToUtf16(C.Variable), *sim::ParseGuid(setup::GuidOf(C.Variable)));
    setup::Record Request = Current;
    for (auto [Byte, Value] : C.Changes)
      Request[Byte] = Value;
    uint8_t Reset = 0;
    ValidateAndApply(Request.data(), &Reset);
    EXPECT_EQ(Reset, C.WantReset);
    std::string Changed;
    const setup::Vars After = Get();
    for (const auto& [Name, Data] : Base) {
      // Every variable of Base must still exist at its original size, so a variable that was read
      // short or long is never written back at another size.
      ASSERT_TRUE(After.count(Name)) << Name;
      ASSERT_EQ(After.at(Name).size(), Data.size()) << Name;
      for (size_t I = 0; I < Data.size(); I++) {
        if (Data[I] != After.at(Name)[I]) {
          std::ostringstream S;
          S << Name << "[0x" << std::hex << I << "]";
          // Changed offsets are listed in lowercase hex and separated by spaces, in the same form
          // as WantChanged.
          Changed += (Changed.empty() ? "" : " ") + S.str();
        }
      }
    }
    std::string WantChanged;
    for (const auto& W : C.WantChanged)
      WantChanged += (WantChanged.empty() ? "" : " ") + W;
    EXPECT_EQ(Changed, WantChanged);
    // A variable the driver could not read must not come back into existence.
    EXPECT_EQ(After.size(), Base.size()) << "a missing variable was created";
    EXPECT_TRUE(fixture::HasLine(Printed(LogStart), C.WantLine)) << C.WantLine;
  }
}

// --- Boot-priority reordering ---

struct Order {
  const char* Name;
  uint8_t Mode; // request byte 14
  std::vector<uint16_t> List;
  // The requested values for request bytes 20 and 21.
  uint8_t Pb, Sb;
  std::vector<uint16_t> Want;
  uint8_t WantPb, WantSb; // request bytes 20 and 21 afterwards
};

// The identity list 0, 1, ..., Count-1.
std::vector<uint16_t> Natural(int Count) {
  std::vector<uint16_t> L;
  for (int I = 0; I < Count; I++)
    L.push_back(static_cast<uint16_t>(I));
  return L;
}

std::vector<uint16_t> RunReorder(uint8_t Mode, const std::vector<uint16_t>& List, uint8_t& Pb,
                                 uint8_t& Sb, std::vector<uint8_t>* SetupOut = nullptr) {
  // The baseline Setup is built once and copied for each call, so no call sees another call's
  // changes.
  static const std::vector<uint8_t> Base = setup::Baseline()["Setup"];
  std::vector<uint8_t> SetupData = Base;
  // Any non-zero mode works on the UEFI list, and mode 0 works on the legacy list. The given
  // entries are written over the start of that list.
  const uint16_t At = Mode != 0 ? setup::kUefiList : setup::kLegacyList;
  for (size_t I = 0; I < List.size(); I++)
    setup::SetEntry(SetupData, At, static_cast<int>(I), List[I]);
  // Value-initialised, so every request byte except 14, 20 and 21 is zero.
  setup::Record Request{};
  Request[14] = Mode;
  Request[20] = Pb;
  Request[21] = Sb;
  ReorderBootPriority(SetupData.data(), Request.data());
  // Bytes 20 and 21 are copied back because the reorder may rewrite them. The legacy cases show
  // this: they expect 0xFF, or the marker 8, in place of what was asked for.
  Pb = Request[20];
  Sb = Request[21];
  std::vector<uint16_t> Out;
  // Only as many entries as were written are read back.
  for (size_t I = 0; I < List.size(); I++)
    Out.push_back(setup::Entry(SetupData, At, static_cast<int>(I)));
  if (SetupOut)
    *SetupOut = SetupData;
  return Out;
}

TEST(Reorder, Cases) {
  const std::vector<uint16_t> U = Natural(9), L = Natural(8);
  const std::vector<uint16_t> Uefi731 = {7, 3, 1, 0, 2, 4, 5, 6, 8};
  const std::vector<uint16_t> Legacy731 = {7, 3, 1, 0, 2, 4, 5, 6};
  // In the first case, PB 4 is found at position 4, so it trades places with entry 0, and SB 1
  // already sits at position 1. The legacy list has 8 entries and uses 8 as its marker, where the
  // UEFI list uses 9. A legacy PB of 9 comes back as 8, and a legacy value of 8 comes back as
  // 0xFF.
  const Order Cases[] = {
      {"PB found at 4 trades places", 1, U, 4, 1, {4, 1, 2, 3, 0, 5, 6, 7, 8}, 4, 1},
      {"PB and SB found", 1, U, 4, 7, {4, 7, 2, 3, 0, 5, 6, 1, 8}, 4, 7},
      {"PB not in the list overwrites entry 0",
       1,
       {0, 1, 2, 3, 4, 5, 6, 7, 7},
       8,
       1,
       {8, 1, 2, 3, 4, 5, 6, 7, 7},
       8,
       1},
      {"SB equal to PB leaves entry 1", 1, U, 4, 4, {4, 1, 2, 3, 0, 5, 6, 7, 8}, 4, 4},
      {"PB 9 marks entry 0", 1, U, 9, 1, {9, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 1},
      {"SB 9 marks entry 1", 1, U, 0, 9, {0, 9, 2, 3, 4, 5, 6, 7, 8}, 0, 9},
      {"PB 10 ignored", 1, U, 10, 1, U, 10, 1},
      {"PB ignored, SB first: entries trade, nothing lost",
       1,
       Uefi731,
       10,
       7,
       {3, 7, 1, 0, 2, 4, 5, 6, 8},
       10,
       7},
      {"PB 0xFF ignored, SB first", 1, Uefi731, 0xFF, 7, {3, 7, 1, 0, 2, 4, 5, 6, 8}, 0xFF, 7},
      {"mode 3 reorders the UEFI list", 3, U, 2, 1, {2, 1, 0, 3, 4, 5, 6, 7, 8}, 2, 1},
      {"legacy PB found", 0, L, 5, 1, {5, 1, 2, 3, 4, 0, 6, 7}, 5, 1},
      {"legacy PB 9 becomes the marker 8", 0, L, 9, 1, {8, 1, 2, 3, 4, 5, 6, 7}, 8, 1},
      {"legacy PB 8 ignored, SB first trades 0 and 1",
       0,
       Legacy731,
       8,
       7,
       {3, 7, 1, 0, 2, 4, 5, 6},
       0xFF,
       7},
      {"legacy SB 8 ignored", 0, L, 3, 8, {3, 1, 2, 0, 4, 5, 6, 7}, 3, 0xFF},
      {"legacy SB 9 marks entry 1", 0, L, 3, 9, {3, 8, 2, 0, 4, 5, 6, 7}, 3, 8},
      {"legacy PB 0xFE ignored, SB first",
       0,
       Legacy731,
       0xFE,
       7,
       {3, 7, 1, 0, 2, 4, 5, 6},
       0xFE,
       7},
  };
  for (const Order& C : Cases) {
    uint8_t Pb = C.Pb, Sb = C.Sb;
    std::vector<uint8_t> SetupData;
    EXPECT_EQ(RunReorder(C.Mode, C.List, Pb, Sb, &SetupData), C.Want) << C.Name;
    EXPECT_EQ(Pb, C.WantPb) << C.Name;
    EXPECT_EQ(Sb, C.WantSb) << C.Name;
    // The other list and everything around the lists stay as they were.
    std::vector<uint8_t> Untouched = setup::Baseline()["Setup"];
    const uint16_t At = C.Mode != 0 ? setup::kUefiList : setup::kLegacyList;
    // Entries are two bytes each, so the 2 * size bytes of the reordered list are restored from
    // the baseline. After that, the whole buffer must equal the baseline, which shows nothing else
    // was touched.
    for (size_t I = 0; I < 2 * C.List.size(); I++)
      SetupData[At + I] = Untouched[At + I];
    EXPECT_EQ(SetupData, Untouched) << C.Name;
  }
}

// For any requested pair, a list that holds every device still holds every device afterwards,
// unless a marker was asked for.
TEST(Reorder, NoDeviceIsLostFromAFullList) {
  for (uint8_t Mode : {0, 1}) {
    // Nine UEFI entries with marker 9 and eight legacy entries with marker 8, matching the Cases
    // table.
    const int Count = Mode ? 9 : 8;
    const int Marker = Mode ? 9 : 8;
    std::vector<uint16_t> List = Natural(Count);
    // Reversed, so most values sit away from their own position and a trade of places changes the
    // list.
    std::reverse(List.begin(), List.end());
    // 10 to 0xFD all stand for "no such entry"; the ends of that range are enough.
    std::vector<int> Values = {0x7F, 0x80, 0xFE, 0xFF};
    // The values 0 to 12 cover every real entry, both markers and the first values past them.
    for (int V = 0; V <= 12; V++)
      Values.push_back(V);
    for (int Pb : Values) {
      for (int Sb : Values) {
        uint8_t P = static_cast<uint8_t>(Pb), S = static_cast<uint8_t>(Sb);
        std::vector<uint16_t> Got = RunReorder(Mode, List, P, S);
        // Checked after the run, because the reorder may turn a request into the marker; a legacy
        // 9, for example, becomes 8. A marker overwrites an entry and so drops a device.
        if (P == Marker || S == Marker)
          continue;
        // Once sorted, the result must be the identity list, because the reorder may only permute
        // entries.
        std::sort(Got.begin(), Got.end());
        ASSERT_EQ(Got, Natural(Count)) << "mode " << int(Mode) << " PB " << Pb << " SB " << Sb;
      }
    }
  }
}

} // namespace
