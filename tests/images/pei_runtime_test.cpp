// The PEI form of the runtime, on the host: the debug output goes through the debug-print PPI
// found through the services pointer the simulator sets, looked up afresh on every call, and the
// memory helpers give exact results on any alignment and overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "common/pei/pei_runtime.h"
#include "uefi/guids.h"

namespace {

// One call as a printer received it: the level and format it was given, and the two arguments
// Record decoded.
struct PrintRecord {
  UINTN ErrorLevel;
  std::string Format;
  int Number;
  std::string Text;
};

// Stands in for the PEI core: Table is the services table whose LocatePpi is FakeLocatePpi, and
// the runtime is handed the address of TablePointer, the usual pointer-to-pointer form of the
// services.
struct FakePei {
  EFI_PEI_SERVICES Table{};
  const EFI_PEI_SERVICES* TablePointer = &Table;
  // The PPI that FakeLocatePpi hands out; null makes every well-formed lookup fail with
  // EFI_NOT_FOUND.
  DEBUG_PRINT_SERVICE* Installed = nullptr;
  // Counts every call, good or bad, so a test can prove that each print made its own lookup.
  int Lookups = 0;
  int BadLookups = 0; // wrong services pointer, GUID or instance
};

// Globals, because the EFIAPI callbacks take no context argument; SetUp points them at the running
// fixture.
FakePei* gFake;
std::vector<PrintRecord>* gPrintsA;
std::vector<PrintRecord>* gPrintsB;

EFI_STATUS EFIAPI FakeLocatePpi(const EFI_PEI_SERVICES** Services, const EFI_GUID* Guid,
                                UINTN Instance, EFI_PEI_PPI_DESCRIPTOR**, VOID** Ppi) {
  // Counted before any check, so a rejected lookup still counts.
  gFake->Lookups++;
  // The services pointer must be the very address given to HostSetPeiServices, not merely a
  // pointer to an equal table.
  if (Services != &gFake->TablePointer || !CompareGuid(Guid, &gDebugPrintServiceGuid) ||
      Instance != 0) {
    gFake->BadLookups++;
    return EFI_NOT_FOUND;
  }
  // A well-formed lookup with nothing installed fails without counting as bad, which is the state
  // before the PPI appears and after it goes away.
  if (gFake->Installed == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Ppi = gFake->Installed;
  return EFI_SUCCESS;
}

// Each printer reads the two arguments every test print passes: an int and an ASCII string.
PrintRecord Record(UINTN ErrorLevel, const CHAR8* Format, VA_LIST Marker) {
  PrintRecord R{ErrorLevel, Format, 0, {}};
  // Read in the order the test formats list them, the %d int first and then the %a string; a print
  // with other arguments would be misread.
  R.Number = VA_ARG(Marker, int);
  R.Text = VA_ARG(Marker, const CHAR8*);
  return R;
}
VOID EFIAPI PrintA(UINTN ErrorLevel, const CHAR8* Format, VA_LIST Marker) {
  gPrintsA->push_back(Record(ErrorLevel, Format, Marker));
}
VOID EFIAPI PrintB(UINTN ErrorLevel, const CHAR8* Format, VA_LIST Marker) {
  gPrintsB->push_back(Record(ErrorLevel, Format, Marker));
}

class PeiDebugPrint : public ::testing::Test {
protected:
  // Each test gets a fresh Fake and fresh vectors, so the counters and records start empty.
  void SetUp() override {
    Fake.Table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
    Fake.Table.LocatePpi = FakeLocatePpi;
    gFake = &Fake;
    gPrintsA = &PrintsA;
    gPrintsB = &PrintsB;
    // Registered last, once the table it points through is complete.
    HostSetPeiServices(&Fake.TablePointer);
  }
  // Clears the registration so the runtime does not keep the address of this fixture's Fake after
  // the fixture is destroyed.
  void TearDown() override { HostSetPeiServices(nullptr); }

  FakePei Fake;
  DEBUG_PRINT_SERVICE PpiA{PrintA};
  DEBUG_PRINT_SERVICE PpiB{PrintB};
  std::vector<PrintRecord> PrintsA, PrintsB;
};

// Four prints give four lookups: the two made with no PPI installed still look it up, and each PPI
// receives only the print made while it was installed.
TEST_F(PeiDebugPrint, LooksThePpiUpOnEveryCallAndKeepsNothing) {
  EXPECT_EQ(GetPeiServices(), &Fake.TablePointer);

  DebugPrint(DEBUG_ERROR, "before %d %a\n", 1, "none");
  Fake.Installed = &PpiA;
  DebugPrint(DEBUG_ERROR, "first %d %a\n", 2, "a");
  Fake.Installed = &PpiB; // a different instance appears: the next print must use it
  DebugPrint(DEBUG_ERROR, "second %d %a\n", 3, "b");
  Fake.Installed = nullptr; // and when it goes away, nothing is printed through a stale copy
  DebugPrint(DEBUG_ERROR, "after %d %a\n", 4, "gone");

  EXPECT_EQ(Fake.Lookups, 4);
  EXPECT_EQ(Fake.BadLookups, 0);
  ASSERT_EQ(PrintsA.size(), 1u);
  EXPECT_EQ(PrintsA[0].Format, "first %d %a\n");
  ASSERT_EQ(PrintsB.size(), 1u);
  EXPECT_EQ(PrintsB[0].Format, "second %d %a\n");
}

TEST_F(PeiDebugPrint, PrintsOnlyLevelsInTheMaskWithTheirArguments) {
  Fake.Installed = &PpiA;
  // 0x80000001 prints although 0x01 alone does not, so a level prints when any of its bits is in
  // the mask, not only when all are; 0 has no bits and never prints.
  const struct {
    UINTN Level;
    bool Printed;
  } kCases[] = {
      {DEBUG_ERROR, true}, {DEBUG_INFO, true},  {DEBUG_LOAD, true}, {DEBUG_WARN, true},
      {DEBUG_ALL, true},   {0x20, false},       {0x01, false},      {0x08, false},
      {0, false},          {0x40000000, false}, {0x80000001, true},
  };
  for (const auto& Case : kCases) {
    // Cleared each round so the size check counts only this case's print.
    PrintsA.clear();
    // Level & 0xFF travels as the int argument, so 0x80000001 must arrive with Number 1, proving
    // the variable arguments reach the printer intact.
    DebugPrint(Case.Level, "level %d %a", static_cast<int>(Case.Level & 0xFF), "text");
    SCOPED_TRACE(testing::Message() << "level 0x" << std::hex << Case.Level);
    ASSERT_EQ(PrintsA.size(), Case.Printed ? 1u : 0u);
    if (Case.Printed) {
      EXPECT_EQ(PrintsA[0].ErrorLevel, Case.Level);
      EXPECT_EQ(PrintsA[0].Number, static_cast<int>(Case.Level & 0xFF));
      EXPECT_EQ(PrintsA[0].Text, "text");
    }
  }
  // The lookup happens whatever the level.
  EXPECT_EQ(Fake.Lookups, static_cast<int>(std::size(kCases)));
}

// Fills a buffer with a pattern that differs at every offset.
std::vector<UINT8> Pattern(size_t Size) {
  std::vector<UINT8> Bytes(Size);
  for (size_t I = 0; I < Size; I++) {
    Bytes[I] = static_cast<UINT8>(0x30 + I * 7);
  }
  return Bytes;
}

TEST(PeiMemory, CopyMemEqualsACopyThroughATemporaryBuffer) {
  constexpr size_t kSize = 64;
  // Shifts from -6 to 6 put the destination below, on or above the source, overlapping for most
  // lengths; Target stays between 2 and 36, well inside the 64 bytes.
  for (int Shift = -6; Shift <= 6; Shift++) {
    for (size_t Length = 0; Length <= 19; Length++) {
      for (size_t Start = 8; Start < 12; Start++) {
        std::vector<UINT8> Buffer = Pattern(kSize);
        std::vector<UINT8> Expected = Buffer;
        const size_t Target = Start + Shift;
        // The temporary buffer gives the result of a move: for Start 8, Shift 3 and Length 5, the
        // original bytes 8 to 12 must land at 11 to 15, although 11 and 12 are overwritten during
        // the copy.
        std::vector<UINT8> Temporary(Expected.begin() + Start, Expected.begin() + Start + Length);
        std::copy(Temporary.begin(), Temporary.end(), Expected.begin() + Target);

        VOID* Result = CopyMem(Buffer.data() + Target, Buffer.data() + Start, Length);
        // CopyMem must return its destination.
        ASSERT_EQ(Result, Buffer.data() + Target);
        ASSERT_EQ(Buffer, Expected)
            << "shift " << Shift << " length " << Length << " start " << Start;
      }
    }
  }
}

TEST(PeiMemory, ZeroMemAndSetMemWriteExactlyTheirRange) {
  // Starts 0 to 4 vary the alignment; Length 0 checks that nothing is written, and the pattern
  // around each range must stay untouched.
  for (size_t Start = 0; Start < 5; Start++) {
    for (size_t Length = 0; Length <= 13; Length++) {
      std::vector<UINT8> Zeroed = Pattern(32), Set = Pattern(32);
      std::vector<UINT8> ExpectZeroed = Zeroed, ExpectSet = Set;
      std::fill_n(ExpectZeroed.begin() + Start, Length, 0);
      std::fill_n(ExpectSet.begin() + Start, Length, 0xC3);

      ASSERT_EQ(ZeroMem(Zeroed.data() + Start, Length), Zeroed.data() + Start);
      ASSERT_EQ(SetMem(Set.data() + Start, Length, 0xC3), Set.data() + Start);
      ASSERT_EQ(Zeroed, ExpectZeroed) << "start " << Start << " length " << Length;
      ASSERT_EQ(Set, ExpectSet) << "start " << Start << " length " << Length;
    }
  }
}

} // namespace
