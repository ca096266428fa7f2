/*
 * Tests ConsolePrint inside a module started through the common library's entry glue. The glue
 * gets a hand-built system table whose AllocatePool, FreePool and OutputString stubs record each
 * call in a Firmware struct. The cases check the returned count for success, a missing ConOut, a
 * console error and a failed allocation, plus the cut at 320 characters. gFirmware points at the
 * fixture's State only between SetUp and TearDown, and the stubs dereference it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/console_print.h"
#include "common/module_globals.h"

// The module side that the entry glue of the common library calls.
EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // The entry glue needs a module entry to call; this one does nothing.
  return EFI_SUCCESS;
}
const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, FALSE};

namespace {

// What the firmware saw of one ConsolePrint call.
struct Firmware {
  bool FailAllocation = false;
  EFI_STATUS OutputStatus = EFI_SUCCESS;
  // Holds the requested sizes in call order, with Types in step with it.
  std::vector<UINTN> Allocations;
  std::vector<EFI_MEMORY_TYPE> Types;
  // Acts as a stack of outstanding buffers: TestFreePool expects each free to release the most
  // recent live allocation.
  std::vector<VOID*> Live;
  UINTN Frees = 0;
  std::vector<std::u16string> Lines;
};
Firmware* gFirmware;

EFI_STATUS EFIAPI TestAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  gFirmware->Allocations.push_back(Size);
  gFirmware->Types.push_back(Type);
  if (gFirmware->FailAllocation) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = std::malloc(Size);
  gFirmware->Live.push_back(*Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFreePool(VOID* Buffer) {
  // A free with nothing allocated, or of any buffer but the last one allocated, fails the test.
  EXPECT_FALSE(gFirmware->Live.empty());
  if (!gFirmware->Live.empty()) {
    EXPECT_EQ(Buffer, gFirmware->Live.back());
    gFirmware->Live.pop_back();
  }
  gFirmware->Frees++;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* String) {
  gFirmware->Lines.emplace_back(String);
  return gFirmware->OutputStatus;
}

class ConsolePrintTest : public ::testing::Test {
protected:
  void SetUp() override {
    gFirmware = &State;
    Boot.AllocatePool = TestAllocatePool;
    Boot.FreePool = TestFreePool;
    Out.OutputString = TestOutputString;
    Table.BootServices = &Boot;
    Table.ConOut = &Out;
  }
  // Runs the glue so the library's globals pick up Table. TearDown resets them so the next test
  // starts again from its own table.
  void StartModule() { _ModuleEntryPoint(nullptr, &Table); }
  void TearDown() override {
    ResetModuleGlobals();
    gFirmware = nullptr;
  }

  Firmware State;
  EFI_BOOT_SERVICES Boot{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SYSTEM_TABLE Table{};
};

TEST_F(ConsolePrintTest, ReportsEachOutcome) {
  struct Case {
    const char* Name;
    bool FailAllocation;
    bool HaveConOut;
    EFI_STATUS OutputStatus;
    UINTN Returned;
    size_t Lines;
  };
  const Case Cases[] = {
      {"printed", false, true, EFI_SUCCESS, 12, 1},
      {"no console", false, false, EFI_SUCCESS, 12, 0},
      {"console error", false, true, EFI_DEVICE_ERROR, 0, 1},
      {"no memory", true, true, EFI_SUCCESS, 0, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case starts from clean records. The reset at the loop's end makes StartModule read this
    // case's ConOut.
    State = Firmware{};
    State.FailAllocation = C.FailAllocation;
    State.OutputStatus = C.OutputStatus;
    Table.ConOut = C.HaveConOut ? &Out : nullptr;
    StartModule();

    // "Rank 3: ok\r\n" is 12 characters, counting the added '\r'. With no ConOut the count is
    // still 12, but a console error or failed allocation gives 0.
    EXPECT_EQ(ConsolePrint("Rank %d: %a\n", 3, "ok"), C.Returned);
    ASSERT_EQ(State.Lines.size(), C.Lines);
    if (C.Lines != 0) {
      EXPECT_EQ(State.Lines[0], u"Rank 3: ok\r\n");
    }
    ASSERT_EQ(State.Allocations.size(), 1U);
    // The allocation is the same fixed size in all four cases, including the one where it fails.
    EXPECT_EQ(State.Allocations[0], 642U);
    EXPECT_EQ(State.Types[0], EfiBootServicesData);
    EXPECT_EQ(State.Frees, C.FailAllocation ? 0U : 1U);
    EXPECT_TRUE(State.Live.empty());
    ResetModuleGlobals();
  }
}

TEST_F(ConsolePrintTest, CutsALineAt320Characters) {
  StartModule();
  // "%400a" right-justifies "x" in 400 columns, so the first 320 characters kept are all padding.
  EXPECT_EQ(ConsolePrint("%400a", "x"), 320U);
  ASSERT_EQ(State.Lines.size(), 1U);
  EXPECT_EQ(State.Lines[0], std::u16string(320, u' '));
}

} // namespace
