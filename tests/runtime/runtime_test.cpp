// The module runtime linked as a module links it: entry glue, library globals, debug output
// with its TPL rule, status names, memory and pool helpers, ReadyToBoot registration.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/debug.h"
#include "common/hob_walk.h"
#include "common/memory.h"
#include "common/pool.h"
#include "common/module_globals.h"
#include "common/ready_to_boot.h"
#include "common/status_name.h"
#include "sim/core/dxe_core.h"
#include "sim/platform/debug_service.h"
#include "uefi/guids.h"
#include "tests/support/dxe_fixture.h"

// This test binary stands in for a module.
static EFI_STATUS gEntryStatus = EFI_SUCCESS;
// gEntryStatus is what ModuleEntry returns, and _ModuleEntryPoint passes it back to its caller.
static int gEntryCalls = 0;
EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  gEntryCalls++;
  return gEntryStatus;
}
const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, TRUE};

namespace {

// The fixture's own Core and log are used. Debug tags each line with Core's current module, and
// Running makes that module "test" for the fixture's lifetime, so Printed can filter on it.
class Runtime : public ::testing::Test, protected fixture::SimulatedDxe {
protected:
  sim::DebugService Debug{TheLog, [this] { return Core.CurrentModule(); }};
  sim::DxeCore::ModuleScope Running{Core, "test"};

  // Each test starts with cleared globals and tables taken from this fixture's Core.
  void SetUp() override {
    ResetModuleGlobals();
    _ModuleEntryPoint(Core.CreateImageHandle("test"), Core.SystemTable());
  }
  void InstallDebug() {
    EFI_HANDLE H = nullptr;
    ASSERT_EQ(Core.InstallProtocol(&H, gDebugPrintServiceGuid, Debug.Interface()), EFI_SUCCESS);
  }
  // Flushes the debug service, keeps only the lines from module "test", and strips everything
  // through the 8-character "] test: " prefix. The expected texts show the trailing newline is
  // gone.
  std::vector<std::string> Printed() {
    Debug.Flush();
    std::vector<std::string> Out;
    for (const auto& L : TheLog.Lines()) {
      auto At = L.find("] test: ");
      if (At != std::string::npos) {
        Out.push_back(L.substr(At + 8));
      }
    }
    return Out;
  }
};

TEST_F(Runtime, EntryGlueStoresTablesAndFindsHobList) {
  EXPECT_EQ(SystemTable, Core.SystemTable());
  EXPECT_EQ(BootServices, Core.BootServices());
  EXPECT_EQ(RuntimeServices, Core.RuntimeServices());
  EXPECT_EQ(PciExpressBaseAddress, 0x80000000ULL);
  EXPECT_EQ(HobList, nullptr); // no HOB list in the configuration table

  // Only its address is compared; the glue must find it through the configuration table.
  static UINT64 FakeHobs[4];
  ASSERT_EQ(Core.InstallConfigurationTable(&gEfiHobListGuid, FakeHobs), EFI_SUCCESS);
  // Clearing the globals and entering again makes the glue look up the HOB list anew. The
  // non-success entry status comes back unchanged from _ModuleEntryPoint.
  ResetModuleGlobals();
  gEntryStatus = EFI_NOT_READY;
  EXPECT_EQ(_ModuleEntryPoint(Core.CreateImageHandle("again"), Core.SystemTable()), EFI_NOT_READY);
  // gEntryStatus is a file-level static shared by every test, so it is restored.
  gEntryStatus = EFI_SUCCESS;
  EXPECT_EQ(HobList, FakeHobs);
}

TEST_F(Runtime, LibraryInitKeepsTheFirstTables) {
  EFI_SYSTEM_TABLE Other{};
  // The second call, with a different handle and table, must leave the first call's values in
  // place.
  LibraryInit(reinterpret_cast<EFI_HANDLE>(1), Core.SystemTable());
  LibraryInit(reinterpret_cast<EFI_HANDLE>(2), &Other);
  EXPECT_EQ(gLibSystemTable, Core.SystemTable());
  EXPECT_EQ(gLibImageHandle, reinterpret_cast<EFI_HANDLE>(1));
  EXPECT_EQ(gLibBootServices, Core.BootServices());
}

TEST_F(Runtime, DebugPrintBeforeServiceIsDroppedAndRetried) {
  // A print before the service exists is lost, not queued. DebugService stays null, so a later
  // print looks the service up again.
  DebugPrint(DEBUG_INFO, "early %d\n", 1);
  EXPECT_EQ(DebugService, nullptr);
  InstallDebug();
  DebugPrint(DEBUG_INFO, "late %d\n", 2);
  EXPECT_EQ(Printed(), std::vector<std::string>{"late 2"});
}

TEST_F(Runtime, DebugPrintAboveNotifyOnlyWithCachedService) {
  InstallDebug();
  // Above TPL_NOTIFY no lookup is made and the message is dropped. Once the service has been
  // cached at TPL_NOTIFY, a print at TPL_HIGH_LEVEL goes through.
  EFI_TPL Old = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  DebugPrint(DEBUG_ERROR, "high before lookup\n");
  EXPECT_EQ(DebugService, nullptr); // not looked up above TPL_NOTIFY
  BootServices->RestoreTPL(Old);

  Old = BootServices->RaiseTPL(TPL_NOTIFY);
  DebugPrint(DEBUG_ERROR, "at notify\n"); // the highest level that may look it up
  BootServices->RestoreTPL(Old);
  EXPECT_NE(DebugService, nullptr);

  Old = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  DebugPrint(DEBUG_ERROR, "high after lookup\n");
  BootServices->RestoreTPL(Old);
  EXPECT_EQ(Printed(), (std::vector<std::string>{"at notify", "high after lookup"}));
  // Every raise above was paired with a restore, so the Core's TPL is back where the test started.
  EXPECT_EQ(Core.CurrentTpl(), TPL_APPLICATION);
}

TEST_F(Runtime, DebugPrintLevelMask) {
  InstallDebug();
  const struct {
    UINTN Level;
    bool Printed;
  } Cases[] = {{0x80000000ULL, true}, {0x40, true},  {0x04, true},  {0x02, true},
               {DEBUG_ALL, true},     {0x20, false}, {0x01, false}, {0x400000, false}};
  // Printed() rereads the whole log on each pass, so the expected count is cumulative and rises
  // only for levels marked true.
  int Expected = 0;
  for (const auto& C : Cases) {
    DebugPrint(C.Level, "x\n");
    Expected += C.Printed ? 1 : 0;
    EXPECT_EQ(static_cast<int>(Printed().size()), Expected) << std::hex << C.Level;
  }
}

TEST(StatusName, Table) {
  const struct {
    UINT64 Status;
    const char* Name;
  } Cases[] = {
      {0, "EFI_SUCCESS"},
      {0x8000000000000001ULL, "EFI_LOAD_ERROR"},
      {0x800000000000000EULL, "EFI_NOT_FOUND"},
      {0x800000000000001DULL, "EFI_UNDEFINED_29"},
      {0x8000000000000021ULL, "EFI_COMPROMISED_DATA"},
      {0x8000000000000022ULL, nullptr},
      {0x8000000000000000ULL, nullptr},
      {0xA000000000000000ULL, "EFI_INTERRUPT_PENDING"},
      {0xA000000000000002ULL, "EFI_NOT_AVAILABLE_YET"},
      {0xA000000000000003ULL, nullptr},
      {0xC000000000000001ULL, "EFI_DBE_EOF"},
      {0xC000000000000002ULL, "EFI_DBE_BOF"},
      {0xC000000000000000ULL, nullptr},
      {0xC000000000000003ULL, nullptr},
      {1, "EFI_WARN_UNKNOWN_GLYPH"},
      {4, "EFI_WARN_BUFFER_TOO_SMALL"},
      {5, nullptr},
      {0x2000000000000000ULL, "EFI_WARN_INTERRUPT_SOURCE_PENDING"},
      {0x2000000000000001ULL, "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
      {0x2000000000000002ULL, nullptr},
      {0x4000000000000001ULL, nullptr}, // bit 62 without bit 63 is no group
  };
  // Known codes in each group map to names. A value past a group's last code, or an unlisted
  // group, gives null; for example, errors stop at 0x21, so 0x22 has no name.
  for (const auto& C : Cases) {
    const CHAR8* Name = StatusName(C.Status);
    if (C.Name == nullptr) {
      EXPECT_EQ(Name, nullptr) << std::hex << C.Status;
    } else {
      ASSERT_NE(Name, nullptr) << std::hex << C.Status;
      EXPECT_STREQ(Name, C.Name);
    }
  }
}

// Copies through a temporary buffer, the result every CopyMem must match.
static std::vector<UINT8> Reference(std::vector<UINT8> Buf, size_t Dst, size_t Src, size_t Len) {
  std::vector<UINT8> Tmp(Buf.begin() + Src, Buf.begin() + Src + Len);
  std::copy(Tmp.begin(), Tmp.end(), Buf.begin() + Dst);
  return Buf;
}

// The cases cover destination above and below the source with overlap, equal pointers, zero length
// and disjoint ranges. The I * 7 + 1 pattern gives each of the 64 bytes a distinct value, so a
// misplaced byte always shows.
TEST(MemoryHelpers, CopyMemOverlapsLikeATemporaryCopy) {
  const struct {
    size_t Dst, Src, Len;
  } Cases[] = {{1, 0, 16},  {0, 1, 16},  {8, 0, 40}, {0, 8, 40}, {3, 0, 37}, {0, 0, 20},
               {20, 0, 20}, {0, 20, 20}, {5, 4, 1},  {7, 0, 0},  {1, 9, 33}, {9, 1, 33}};
  for (const auto& C : Cases) {
    std::vector<UINT8> Buf(64);
    for (size_t I = 0; I < Buf.size(); I++)
      Buf[I] = static_cast<UINT8>(I * 7 + 1);
    const auto Want = Reference(Buf, C.Dst, C.Src, C.Len);
    EXPECT_EQ(CopyMem(Buf.data() + C.Dst, Buf.data() + C.Src, C.Len), Buf.data() + C.Dst);
    EXPECT_EQ(Buf, Want) << C.Dst << " <- " << C.Src << " x" << C.Len;
  }
}

TEST(MemoryHelpers, FillSetZeroWriteExactlyTheirRange) {
  // An 8-aligned buffer with offsets 0 to 7 and odd lengths, zero among them, puts range starts
  // and ends at every alignment. Bytes outside the range must keep 0x11.
  for (size_t Offset = 0; Offset < 8; Offset++) {
    for (size_t Len : {0, 1, 3, 4, 5, 9, 17}) {
      alignas(8) UINT8 Buf[48];
      std::memset(Buf, 0x11, sizeof(Buf));
      EXPECT_EQ(FillMem(Buf + Offset, 0xA5, Len), Buf + Offset);
      for (size_t I = 0; I < sizeof(Buf); I++) {
        EXPECT_EQ(Buf[I], (I >= Offset && I < Offset + Len) ? 0xA5 : 0x11)
            << "FillMem offset " << Offset << " length " << Len << " byte " << I;
      }
      // SetMem takes the length before the value, the reverse of FillMem's order.
      SetMem(Buf + Offset, Len, 0x3C);
      // Clears from the end of the range up to the end of the 48-byte buffer.
      ZeroMem(Buf + Offset + Len, 48 - Offset - Len);
      for (size_t I = 0; I < sizeof(Buf); I++) {
        const UINT8 Want = I < Offset ? 0x11 : (I < Offset + Len ? 0x3C : 0);
        EXPECT_EQ(Buf[I], Want) << "SetMem/ZeroMem offset " << Offset << " byte " << I;
      }
    }
  }
}

TEST_F(Runtime, PoolHelpers) {
  UINT8* Zero = static_cast<UINT8*>(AllocateZeroPool(33));
  ASSERT_NE(Zero, nullptr);
  EXPECT_EQ(std::vector<UINT8>(Zero, Zero + 33), std::vector<UINT8>(33, 0));

  const char Text[] = "pool copy";
  char* Copy = static_cast<char*>(AllocateCopyPool(sizeof(Text), Text));
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, Text);

  // Shrinking keeps the first NewSize bytes; growing zero-fills the rest.
  char* Small = static_cast<char*>(ReallocatePool(sizeof(Text), 4, Copy));
  ASSERT_NE(Small, nullptr);
  EXPECT_EQ(std::string(Small, 4), "pool");
  char* Big = static_cast<char*>(ReallocatePool(4, 8, Small));
  ASSERT_NE(Big, nullptr);
  EXPECT_EQ(std::string(Big, 8), std::string("pool\0\0\0\0", 8));

  // A failed reallocation keeps the old buffer.
  Core.FailPoolAfter(1);
  EXPECT_EQ(ReallocatePool(8, 16, Big), nullptr);
  EXPECT_EQ(AllocatePool(1), nullptr);
  Core.FailPoolAfter(0);
  EXPECT_EQ(std::string(Big, 4), "pool");

  FreePool(Zero);
  FreePool(Big);
  // Copy and Small are never freed directly, so an empty leak report shows that each successful
  // ReallocatePool released its old buffer.
  EXPECT_TRUE(Core.LeakReport().empty());
  EXPECT_EQ(Core.BadFrees(), 0);
}

int gReadyToBootCalls;
VOID EFIAPI CountReadyToBoot(EFI_EVENT, VOID* Context) {
  // Adds the caller's context, so a total of 5 means the callback ran once and received &Weight.
  gReadyToBootCalls += *static_cast<int*>(Context);
}

TEST_F(Runtime, ReadyToBootEventFiresWithTheGroup) {
  gReadyToBootCalls = 0;
  EFI_EVENT Event = nullptr;
  int Weight = 5;
  ASSERT_EQ(CreateReadyToBootEvent(CountReadyToBoot, &Weight, &Event), EFI_SUCCESS);
  EFI_EVENT Empty = nullptr;
  // An event without a callback is accepted, and signalling the group with it present adds nothing
  // to the count.
  ASSERT_EQ(CreateReadyToBootEvent(nullptr, nullptr, &Empty), EFI_SUCCESS);
  Core.SignalEventGroup(gEfiEventReadyToBootGuid);
  EXPECT_EQ(gReadyToBootCalls, 5);
}

TEST_F(Runtime, ReadyToBootNeedsUefi2) {
  InstallDebug();
  // The revision keeps the major version in the upper 16 bits; this one reads 1.10. Below 2.0 the
  // call returns EFI_UNSUPPORTED and prints through the debug service.
  SystemTable->Hdr.Revision = (1U << 16) | 10U;
  EFI_EVENT Event = nullptr;
  EXPECT_EQ(CreateReadyToBootEvent(nullptr, nullptr, &Event), EFI_UNSUPPORTED);
  EXPECT_EQ(Printed(), std::vector<std::string>{"EFI1.1 can't support ReadyToBootEvent!"});
}

} // namespace

// A GUID HOB too short to hold a name is not read as if it had one: here its "name" would be the
// end-of-list HOB and the 8 bytes past the list, and the name looked for starts with the end
// HOB's bytes, so a walk that compared it would read past the list (AddressSanitizer shows it).
TEST(HobWalk, AGuidHobTooShortForItsNameIsNotRead) {
  // A length of 8 covers only the header, leaving no room for a name.
  const EFI_HOB_GENERIC_HEADER Hobs[] = {{EFI_HOB_TYPE_GUID_EXTENSION, 8, 0},
                                         {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0}};
  std::vector<EFI_HOB_GENERIC_HEADER> List(std::begin(Hobs), std::end(Hobs));
  const EFI_GUID EndLike = {0x0008FFFF, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(GetFirstGuidHob(List.data(), &EndLike), nullptr);
}

// A list as PEI hands it over starts with the handoff HOB, which names the end-of-list HOB. A HOB
// whose length would carry the walk past that end ends the walk (it would otherwise read beyond
// the list); the HOBs before it are still found.
TEST(HobWalk, AHobRunningPastTheEndOfTheListEndsTheWalk) {
  const EFI_GUID Name = {0x7171A7C8, 0x1EE2, 0x4180, {1, 2, 3, 4, 5, 6, 7, 8}};
  // With length 24, the GUID HOB ends exactly at the end-of-list HOB and is found. Lengths 32 and
  // 0xFFF8 both reach past EfiEndOfHobList, so the walk stops and returns null even though the
  // name matches.
  for (const UINT16 Length : {UINT16(24), UINT16(32), UINT16(0xFFF8)}) {
    SCOPED_TRACE(Length);
    // The layout is a 56-byte handoff HOB, then a 24-byte GUID HOB (header plus name), then the
    // 8-byte end HOB.
    std::vector<UINT8> List(56 + 24 + 8, 0);
    EFI_HOB_HANDOFF_INFO_TABLE Phit = {};
    Phit.Header = {EFI_HOB_TYPE_HANDOFF, 56, 0};
    // EfiEndOfHobList holds the address of the end HOB at offset 80, which bounds the walk.
    Phit.EfiEndOfHobList = reinterpret_cast<uintptr_t>(List.data() + 56 + 24);
    std::memcpy(List.data(), &Phit, sizeof(Phit));
    EFI_HOB_GUID_TYPE Guid = {{EFI_HOB_TYPE_GUID_EXTENSION, Length, 0}, Name};
    std::memcpy(List.data() + 56, &Guid, sizeof(Guid));
    const EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
    std::memcpy(List.data() + 56 + 24, &End, sizeof(End));
    const auto* Found = GetFirstGuidHob(List.data(), &Name);
    EXPECT_EQ(Found, Length == 24 ? reinterpret_cast<const EFI_HOB_GUID_TYPE*>(List.data() + 56)
                                  : nullptr);
  }
}
