// Bring-up of the path to the display controller: bus numbers and header types, BAR placement
// and bridge windows, the entry's failures and a missing controller, the controller set-up by
// revision, and the ACPI timer delay.
#include <fstream>
#include <iterator>

#include "tests/early_video/video_test_base.h"

namespace {

constexpr EFI_STATUS kOk = EFI_SUCCESS;
constexpr EFI_STATUS kErr = EFI_DEVICE_ERROR;

// ---------------------------------------------------------------------------------------------
// Bus numbers
// ---------------------------------------------------------------------------------------------

struct HeaderCase {
  // Root, Bridge and End are the header-type bytes (offset 0x0E) of the functions at {0x00, 0x1C,
  // 0x02}, {0x30, 0, 0} and {0x31, 0, 0}.
  const char* Name;
  uint8_t Root, Bridge, End;
  EFI_STATUS Expected;
};

class BusNumbers : public VideoTest, public ::testing::WithParamInterface<HeaderCase> {};

// The chain is root function, a bridge on bus 0x30, then the end device on bus 0x31; header types
// alone decide success. On success the primary, secondary and subordinate bus registers (0x18 to
// 0x1A) must describe that chain: the root forwards 0x30 to 0x31 from bus 0, the bridge only 0x31.
TEST_P(BusNumbers, HeaderTypesDecideAndBridgesAreNumbered) {
  const HeaderCase& Case = GetParam();
  Board.Bridge(0x00, 0x1C, 0x02, Case.Root);
  Board.Bridge(0x30, 0x00, 0x00, Case.Bridge);
  Board.Pci[{0x31, 0, 0}].Bytes[0x0E] = Case.End;
  EarlyVideoContext C = FoundContext();
  // Cleared so the last check proves AssignBusNumbers stores the last bus in the context.
  C.EndBus = 0;

  ASSERT_EQ(AssignBusNumbers(&C), Case.Expected);
  if (Case.Expected != kOk) {
    return;
  }
  const auto& Root = Board.Pci[{0x00, 0x1C, 0x02}].Bytes;
  const auto& Bridge = Board.Pci[{0x30, 0, 0}].Bytes;
  EXPECT_EQ((std::array<uint8_t, 3>{Root[0x18], Root[0x19], Root[0x1A]}),
            (std::array<uint8_t, 3>{0x00, 0x30, 0x31}));
  EXPECT_EQ((std::array<uint8_t, 3>{Bridge[0x18], Bridge[0x19], Bridge[0x1A]}),
            (std::array<uint8_t, 3>{0x30, 0x31, 0x31}));
  EXPECT_EQ(C.EndBus, 0x31);
}

// The multi-function bit 0x80 is ignored (0x81 and 0x80 pass); header type 2, a bridge at the end,
// and 0xFF, an empty slot, at the end all fail. The lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Table, BusNumbers,
                         ::testing::Values(HeaderCase{"Plain", 0x01, 0x01, 0x00, kOk},
                                           HeaderCase{"MultiFunctionBits", 0x81, 0x01, 0x80, kOk},
                                           HeaderCase{"RootNotBridge", 0x00, 0x01, 0x00, kErr},
                                           HeaderCase{"CardBusBridge", 0x02, 0x01, 0x00, kErr},
                                           HeaderCase{"SecondNotBridge", 0x01, 0x00, 0x00, kErr},
                                           HeaderCase{"EndDeviceIsBridge", 0x01, 0x01, 0x01, kErr},
                                           HeaderCase{"NothingAtEnd", 0x01, 0x01, 0xFF, kErr}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------
// BAR placement and bridge windows
// ---------------------------------------------------------------------------------------------

struct BarCase {
  // Sizing is what each of the six BARs reads after sizing; decoding follows PCI. Bit 0 set is an
  // I/O BAR, a low nibble of 0x4 or 0xC a 64-bit memory BAR whose next register is its upper half,
  // and 0 an absent BAR. The size is the complement of the address bits plus one: 0xFE000008 is 32
  // MB, 0xFFFFFF81 is 128 bytes of I/O.
  const char* Name;
  uint32_t MmioBase, MmioSize;
  uint16_t IoBase, IoSize;
  std::array<uint32_t, 6> Sizing;
  EFI_STATUS Expected;
  std::array<uint32_t, 6> Bars = {};     // read back (a BAR sized but not placed reads its size)
  uint16_t MemBase = 0, MemLimit = 0;    // bridge registers 0x20 and 0x22
  uint8_t IoBaseReg = 0, IoLimitReg = 0; // 0x1C and 0x1D
};

// Memory window 0x90000000 to 0x97FFFFFF. In the first row BAR0 takes 0x90000000, BAR1 (128 KB)
// 0x92000000 and the I/O BAR 0x6000, read back as 0x6001; the limit 0x9201FFFF gives base/limit
// registers 0x9000 and 0x9200 (the top twelve address bits), and I/O 0x6000 to 0x607F gives 0x60
// and 0x60.
constexpr uint32_t kBase = 0x90000000, kSize = 0x08000000;

class BarPlacement : public VideoTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarPlacement, BarsAndWindows) {
  const BarCase& Case = GetParam();
  Board.AddDefaultPath();
  Board.Controller().BarSizing = Case.Sizing;
  // Register 0x28 follows BAR5 at 0x24, so a 64-bit BAR5 that wrote an upper half would overwrite
  // this value; every row requires it unchanged.
  constexpr uint32_t kCisPointer = 0x00C15001; // register 0x28, just past the BARs
  Board.Controller().Set32(0x28, kCisPointer);
  EarlyVideoContext C = FoundContext();
  C.MmioBase = Case.MmioBase, C.MmioSize = Case.MmioSize;
  C.IoBase = Case.IoBase, C.IoSize = Case.IoSize;

  // Rows failing the window checks expect every BAR to read 0, so the windows are checked before
  // any BAR is sized; rows failing on a BAR keep the BARs before it written, as
  // SecondBarPastWindow keeps 0x90000000 in BAR0.
  ASSERT_EQ(AssignResources(&C), Case.Expected);
  for (const fake::Bdf& Where : {fake::Bdf{0x00, 0x1C, 0x02}, fake::Bdf{0x30, 0, 0}}) {
    const fake::ConfigFunction& B = Board.Pci[Where];
    if (Case.Expected != kOk) {
      // A failure opens neither window: memory base and limit both still read 0 on both bridges.
      EXPECT_EQ(B.Get32(0x20), 0U) << "a window was opened";
      continue;
    }
    // A 16 MB BAR is aligned to 16 MB: in SixteenMegabyteAlignment the 128 KB BAR0 takes
    // 0x90000000, BAR1 skips to 0x91000000, and the limit 0x91FFFFFF reads 0x91F0.
    EXPECT_EQ(B.Read(0x20, 2), Case.MemBase);
    EXPECT_EQ(B.Read(0x22, 2), Case.MemLimit);
    // An unused window is closed by putting base above limit: memory 0xFFF0/0x0000 and I/O
    // 0xF0/0x00, as in NoBarsClosesBothWindows.
    EXPECT_EQ(B.Bytes[0x1C], Case.IoBaseReg);
    EXPECT_EQ(B.Bytes[0x1D], Case.IoLimitReg);
    // Register 0x30 must read 0x00FF exactly when the I/O window was closed, and 0 when it was
    // opened.
    EXPECT_EQ(B.Read(0x30, 2), Case.IoBaseReg == 0xF0 ? 0x00FFU : 0U);
    // The prefetchable window stays closed.
    EXPECT_EQ(B.Read(0x24, 2), 0xFFF0U);
    EXPECT_EQ(B.Read(0x26, 2), 0U);
    EXPECT_EQ(B.Get32(0x28), 0xFFFFFFFFU);
    EXPECT_EQ(B.Get32(0x2C), 0U);
  }
  // A BAR that could not be placed still reads its sizing value, as BarLargerThanWindow's
  // 0xF0000000 shows. IoBarDecodingSixteenBits shows an I/O BAR whose upper half reads 0 being
  // sized from its low 16 bits: 0xFF81 gives 128 bytes.
  for (int I = 0; I < 6; I++) {
    EXPECT_EQ(Board.Controller().Read(0x10 + 4 * I, 4), Case.Bars[I]) << "BAR " << I;
  }
  EXPECT_EQ(Board.Controller().Get32(0x28), kCisPointer);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, BarPlacement, ::testing::Values(
    //      name                                  memory window      I/O window
    //      BARs as they size                                        result
    //      BARs read back                        memory base/limit  I/O base/limit
    BarCase{"FrameBufferRegistersIo",             kBase, kSize,      0x6000, 0x1000,
            {0xFE000008, 0xFFFE0000, 0xFFFFFF81, 0, 0, 0},           kOk,
            {0x90000008, 0x92000000, 0x6001, 0, 0, 0},  0x9000, 0x9200, 0x60, 0x60},
    BarCase{"SixteenMegabyteAlignment",           kBase, kSize,      0x6000, 0x1000,
            {0xFFFE0000, 0xFF000000, 0, 0, 0, 0},                     kOk,
            {0x90000000, 0x91000000, 0, 0, 0, 0},       0x9000, 0x91F0, 0xF0, 0x00},
    BarCase{"SixtyFourBitBarTakesTwoRegisters",   kBase, kSize,      0x6000, 0x1000,
            {0xFF00000C, 0xFFFFFFFF, 0xFFFE0000, 0, 0, 0},           kOk,
            {0x9000000C, 0, 0x91000000, 0, 0, 0},       0x9000, 0x9100, 0xF0, 0x00},
    // A 64-bit BAR in the last register has no upper half: register 0x28 is not written.
    BarCase{"SixtyFourBitBarInLastRegister",      kBase, kSize,      0x6000, 0x1000,
            {0, 0, 0, 0, 0, 0xFF00000C},                              kOk,
            {0, 0, 0, 0, 0, 0x9000000C},                0x9000, 0x90F0, 0xF0, 0x00},
    BarCase{"NoBarsClosesBothWindows",            kBase, kSize,      0x6000, 0x1000,
            {0, 0, 0, 0, 0, 0},                                       kOk,
            {0, 0, 0, 0, 0, 0},                         0xFFF0, 0x0000, 0xF0, 0x00},
    BarCase{"AbsentBarsTakeNoSpace",              kBase, kSize,      0x6000, 0x1000,
            {0, 0xFFFFFF01, 0, 0xFFF00000, 0, 0},                     kOk,
            {0, 0x6001, 0, 0x90000000, 0, 0},           0x9000, 0x9000, 0x60, 0x60},
    BarCase{"IoBarDecodingSixteenBits",           kBase, kSize,      0x6000, 0x1000,
            {0, 0, 0x0000FF81, 0, 0, 0},                              kOk,
            {0, 0, 0x6001, 0, 0, 0},                    0xFFF0, 0x0000, 0x60, 0x60},
    BarCase{"BarExactlyFillsWindow",              kBase, kSize,      0x6000, 0x1000,
            {0xF8000000, 0, 0, 0, 0, 0},                              kOk,
            {0x90000000, 0, 0, 0, 0, 0},                0x9000, 0x97F0, 0xF0, 0x00},
    BarCase{"BarLargerThanWindow",                kBase, kSize,      0x6000, 0x1000,
            {0xF0000000, 0, 0, 0, 0, 0},                              kErr,
            {0xF0000000, 0, 0, 0, 0, 0}},
    BarCase{"SecondBarPastWindow",                kBase, kSize,      0x6000, 0x1000,
            {0xFFFE0000, 0xF8000000, 0, 0, 0, 0},                     kErr,
            {0x90000000, 0xF8000000, 0, 0, 0, 0}},
    // Aligning 0x90000000 to 2 GB gives 4 GB: with 32-bit cursors that is 0, the cursor ends
    // at 0x80000000 inside the window, and the BAR would be written 0 with success.
    BarCase{"TwoGigabyteBarWrapsPastFourGigabytes", kBase, kSize,    0x6000, 0x1000,
            {0x80000000, 0, 0, 0, 0, 0},                              kErr,
            {0x80000000, 0, 0, 0, 0, 0}},
    BarCase{"IoBarPastWindow",                    kBase, kSize,      0x6000, 0x1000,
            {0, 0, 0xFFFFE001, 0, 0, 0},                              kErr,
            {0, 0, 0xFFFFE001, 0, 0, 0}},
    BarCase{"MisalignedMemoryWindow",             0x90080000, kSize, 0x6000, 0x1000,
            {0xFFFE0000, 0, 0, 0, 0, 0},                              kErr},
    BarCase{"MisalignedIoWindow",                 kBase, kSize,      0x6100, 0x1000,
            {0, 0, 0xFFFFFF81, 0, 0, 0},                              kErr},
    BarCase{"MemoryWindowEndsPastFourGigabytes",  0xF8000000, 0x10000000, 0x6000, 0x1000,
            {0xFFFE0000, 0, 0, 0, 0, 0},                              kErr}),
    [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// The entry
// ---------------------------------------------------------------------------------------------

TEST_F(VideoTest, BringUpFailuresEndTheEntryWithTheirMessage) {
  // Each case breaks the default path one way and names the message the entry must print, which
  // ends in EFI_DEVICE_ERROR as a 64-bit status.
  struct {
    void (*Break)(fake::VideoBoard&);
    std::string Message;
  } Cases[] = {
      {[](fake::VideoBoard& B) {
         // Header type 0 turns the bridge on bus 0x30 into an ordinary device, which bus numbering
         // rejects.
         B.Pci[{0x30, 0, 0}].Bytes[0x0E] = 0x00;
       },
       "Assign bus number Fail...0x8000000000000007\n"},
      {[](fake::VideoBoard& B) { B.Controller().BarSizing[0] = 0xE0000000; },
       "Assign resource Fail...0x8000000000000007\n"},
  };
  for (auto& Case : Cases) {
    // Each case starts from a fresh board with its hooks installed again and the printed lines
    // cleared, so no state or message of one case reaches the next.
    Board = fake::VideoBoard{};
    HostSetHwHooks(Board.Hooks());
    Lines.clear();
    Board.AddDefaultPath();
    Case.Break(Board);
    EXPECT_EQ(RunEntry(), EFI_DEVICE_ERROR);
    EXPECT_TRUE(Printed(Case.Message)) << Case.Message;
    // ControllerSetUp expects 0x5B in Crtc[0x80] after the unlock step, so 0 here shows the entry
    // stopped before any controller set-up.
    EXPECT_EQ(Board.Crtc[0x80], 0) << "the controller was touched";
  }
}

TEST_F(VideoTest, MissingControllerIsNoErrorAndDrawsNothing) {
  Board.AddDefaultPath();
  Board.Controller().Set32(0x00, 0x20011A03); // another device of the vendor
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  // The path was still brought up, with VGA forwarding on.
  EXPECT_EQ((Board.Pci[{0x30, 0, 0}].Read(0x3E, 2) & 0x18), 0x18U);
  EXPECT_TRUE(Printed("EarlyVideo: Enabling VGA decode\n"));
  // Nothing reached the controller.
  EXPECT_EQ(Board.Crtc, fake::VideoBoard{}.Crtc);
  // Window, segment and palette writes all stay zero, so no drawing started.
  EXPECT_EQ(Board.WindowWrites + Board.SegmentBCWrites, 0U);
  EXPECT_EQ(Board.DacEntriesWritten, 0);
  EXPECT_FALSE(Printed("Set early video mode...start0x0\n"));
}

TEST_F(VideoTest, FoundControllerIsRecordedAndEnabled) {
  Board.AddDefaultPath(0x41);
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  // 0x80000000 | bus 0x31 << 16; the scan found it through ports 0xCF8/0xCFC.
  const fake::ConfigFunction& C = Board.Controller();
  // Command register bits 0 to 2, I/O, memory space and bus mastering, must all be set.
  EXPECT_EQ(C.Read(0x04, 2) & 0x7, 0x7U);
  EXPECT_EQ(C.Get32(0x14), 0x92000000U);
  EXPECT_TRUE(Printed("Set early video mode...start0x0\n"));
  EXPECT_TRUE(Printed("Set early video mode...end0x0\n"));
}

// Video memory the BMC has not brought up: the POST goes through BAR1's register window. This
// fake has no memory controller behind it, so the POST reaches a bound (the fake's debug service
// keeps formats), and the entry skips the mode set and still succeeds.
TEST_F(VideoTest, MemoryPostUsesBar1AndItsBoundSkipsTheSplash) {
  Board.AddDefaultPath(0x41);
  // 0 keeps the set-up from being skipped: the ControllerSetUp row with 0x80 here makes no AHB
  // writes at all.
  Board.Crtc[0xD0] = 0x00;
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  ASSERT_FALSE(Board.AhbWrites.empty());
  EXPECT_EQ(Board.AhbWrites.front(), (std::pair<uint32_t, uint32_t>{0x1E6E2000, 0x5E3C7D91}));
  EXPECT_TRUE(Printed("EarlyVideo: memory POST gave up at its bound: %a; memory left as found, "
                      "splash skipped\n"));
  EXPECT_FALSE(Printed("Set early video mode...start0x0\n"));
}

// ---------------------------------------------------------------------------------------------
// Controller set-up by revision
// ---------------------------------------------------------------------------------------------

struct RevisionCase {
  const char* Name;
  uint8_t Revision;
  // Value put in Crtc[0xD0]; with 0x80 the set-up writes nothing to the AHB, yet the memory facts
  // are still read.
  uint8_t Crd0;
  uint32_t Ahb207C; // memory-controller strap for the 0x1x generation
  uint8_t Cra2, Crb6;
  std::vector<uint32_t> AhbWritten; // controller-internal addresses, in order
  uint32_t Clock, Width, Type;
};

class ControllerSetUp : public VideoTest, public ::testing::WithParamInterface<RevisionCase> {};

// Runs the unlock step, memory detection and the system-control step in that order, on a context
// whose register base equals BAR1, then checks CRTC values, the AHB addresses written in order
// (values are not compared) and the detected facts.
TEST_P(ControllerSetUp, DefaultsSystemControlAndMemoryFacts) {
  const RevisionCase& Case = GetParam();
  Board.AddDefaultPath(Case.Revision);
  Board.Crtc[0xD0] = Case.Crd0;
  Board.Crtc[0xAA] = 0x02; // 32 MB
  Board.Controller().Set32(0x14, 0x92000000);
  Board.Ahb[0x1E6E207C] = Case.Ahb207C;
  EarlyVideoContext C = FoundContext(Case.Revision);
  C.MmioRegBase2 = 0x92000000;

  InitDisplayController(&C, kInitUnlock);
  DetectMemoryFacts(&C);
  InitDisplayController(&C, kInitSystemControl);

  EXPECT_EQ(Board.Crtc[0x80], 0x5B);
  EXPECT_EQ(Board.Crtc[0xA2], Case.Cra2);
  EXPECT_EQ(Board.Crtc[0xB6], Case.Crb6);
  std::vector<uint32_t> Written;
  for (const auto& [Address, Value] : Board.AhbWrites) {
    Written.push_back(Address);
  }
  EXPECT_EQ(Written, Case.AhbWritten);
  EXPECT_EQ(C.VramSize, 32U);
  EXPECT_EQ(C.MemoryClock, Case.Clock);
  EXPECT_EQ(C.MemoryBusWidth, Case.Width);
  EXPECT_EQ(C.MemoryType, Case.Type);
}

// Revisions 0x08, 0x10 and 0x1F write the same three addresses and CRTC values and differ only in
// facts; for 0x10 and 0x1F these follow the strap at 0x1E6E207C (0x100 gives 266 and 32, 0x200
// gives 200 and 16). The last row, revision 0x30 with Crd0 0x80, writes nothing yet finds the same
// facts, so detection does not rest on those writes.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerSetUp,
    ::testing::Values(RevisionCase{"OldestGeneration",
                                   0x08,
                                   0x00,
                                   0,
                                   0x1C,
                                   0x04,
                                   {0x1E6E2000, 0x1E6E2078, 0x1E6E2074},
                                   166,
                                   32,
                                   2},
                      RevisionCase{"Revision1FNarrowMemory",
                                   0x1F,
                                   0x00,
                                   0x200,
                                   0x1C,
                                   0x04,
                                   {0x1E6E2000, 0x1E6E2078, 0x1E6E2074},
                                   200,
                                   16,
                                   1},
                      RevisionCase{"Revision10WideMemory",
                                   0x10,
                                   0x00,
                                   0x100,
                                   0x1C,
                                   0x04,
                                   {0x1E6E2000, 0x1E6E2078, 0x1E6E2074},
                                   266,
                                   32,
                                   1},
                      RevisionCase{"Revision20",
                                   0x20,
                                   0x00,
                                   0,
                                   0x1F,
                                   0x24,
                                   {0x1E6E2000, 0x1E6E2004, 0x1E6E2008, 0x1E6E2084, 0x1E6E2088,
                                    0x1E6E2090, 0x1E6E202C},
                                   396,
                                   16,
                                   1},
                      RevisionCase{"Revision30",
                                   0x30,
                                   0x00,
                                   0,
                                   0x1F,
                                   0x24,
                                   {0x1E6E2000, 0x1E6E2004, 0x1E6E2008, 0x1E6E2088, 0x1E6E208C,
                                    0x1E6E20A4, 0x1E6E20A8, 0x1E6E2094, 0x1E6E202C},
                                   396,
                                   16,
                                   1},
                      RevisionCase{
                          "AlreadyInitialisedByBmc", 0x30, 0x80, 0, 0x1F, 0x24, {}, 396, 16, 1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Starting values show which bits the revision 0x20 system-control step changes: all-ones in
// 0x1E6E2004 loses only bit 2 and in 0x1E6E202C only bits 16 to 18, 0x1E6E2008 goes from 0x300 to
// 0xC00, and the unset 0x1E6E2084 ends as 0xFF3A0000. Crd0 is 0 so the step is not skipped.
TEST_F(VideoTest, SystemControlValuesOfRevision20) {
  Board.Crtc[0xD0] = 0x00;
  Board.Ahb[0x1E6E2004] = 0xFFFFFFFF;
  Board.Ahb[0x1E6E2008] = 0x00000300;
  Board.Ahb[0x1E6E202C] = 0xFFFFFFFF;
  Board.Controller().Set32(0x14, 0x92000000);
  EarlyVideoContext C = FoundContext(0x20);
  C.MmioRegBase2 = 0x92000000;
  InitDisplayController(&C, kInitSystemControl);
  EXPECT_EQ(Board.Ahb[0x1E6E2004], 0xFFFFFFFBU);
  EXPECT_EQ(Board.Ahb[0x1E6E2008], 0x00000C00U);
  EXPECT_EQ(Board.Ahb[0x1E6E2084], 0xFF3A0000U);
  EXPECT_EQ(Board.Ahb[0x1E6E202C], 0xFFF8FFFFU);
}

// ---------------------------------------------------------------------------------------------
// ACPI timer
// ---------------------------------------------------------------------------------------------

TEST_F(VideoTest, ConstructorOpensAcpiDecodeOnlyWhenClosed) {
  // With register 0x44 clear, the constructor writes 0x0400 to the 16-bit register at 0x40 and
  // sets 0x80 in 0x44.
  Board.Lpc().Bytes[0x44] = 0x00;
  EarlyVideoLibConstructor();
  EXPECT_EQ(Board.Lpc().Read(0x40, 2), 0x0400U);
  EXPECT_EQ(Board.Lpc().Bytes[0x44], 0x80);

  // The second call starts with 0x44 still 0x80 from the first and 0x0500 at 0x40, which must
  // survive.
  Board.Lpc().Bytes[0x40] = 0x00;
  Board.Lpc().Bytes[0x41] = 0x05;
  EarlyVideoLibConstructor();
  EXPECT_EQ(Board.Lpc().Read(0x40, 2), 0x0500U) << "an open decode is left as it is";
}

// Ticks round down: 1 us is 3.58 ticks, so 3; 1000 us gives 3579; 2,000,000 us gives 7159090. The
// fake timer moves 97 ticks per read, so elapsed ticks are reads times 97.
TEST_F(VideoTest, DelayWaitsTheTicksOfItsMicroseconds) {
  struct {
    uint32_t MicroSeconds;
    uint64_t Ticks; // microseconds x 3579545 / 1000000
  } Cases[] = {{1, 3}, {1000, 3579}, {2000000, 7159090}};
  Board.TicksPerRead = 97;
  for (const auto& Case : Cases) {
    const uint64_t Reads = Board.TimerReads;
    MicroSecondDelay(Case.MicroSeconds);
    const uint64_t Elapsed = (Board.TimerReads - Reads) * Board.TicksPerRead;
    // Each pass reads the counter once before it starts and ends within one step of its target.
    const uint64_t Passes = 1 + (Case.Ticks >> 22);
    EXPECT_GE(Elapsed, Case.Ticks) << Case.MicroSeconds;
    // 7159090 ticks exceed 1 << 22 (4194304), so 2,000,000 us is two passes; each pass may
    // overshoot by two steps, so 1 us may take up to 3 + 194 ticks.
    EXPECT_LE(Elapsed, Case.Ticks + Passes * 2 * Board.TicksPerRead) << Case.MicroSeconds;
  }
}

TEST_F(VideoTest, DelayOnAStoppedTimerEnds) {
  // A counter that never moves: the delay must still end, after 100000 to 100002 reads per pass.
  Board.TicksPerRead = 0;
  MicroSecondDelay(2000000); // two passes
  EXPECT_LE(Board.TimerReads, 2U * 100002U);
  EXPECT_GE(Board.TimerReads, 2U * 100000U);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The image
// ---------------------------------------------------------------------------------------------

// The module may execute in place from flash, where nothing can be written: its image must not
// have a writable section (no globals, no static buffers).
TEST(EarlyVideoImage, HasNoWritableSection) {
  // Relative to the working directory; with no firmware build the test is skipped, not failed.
  std::ifstream File("efi/EarlyVideoPei.efi", std::ios::binary);
  if (!File) {
    GTEST_SKIP() << "no firmware build";
  }
  const std::vector<uint8_t> Image((std::istreambuf_iterator<char>(File)), {});
  // Little-endian: bytes are taken from the highest offset down, each shifted in below the earlier
  // ones. at() throws on a file too short for an offset, which gtest reports as a failure.
  auto Read = [&](size_t Offset, int Bytes) {
    uint32_t Value = 0;
    for (int I = Bytes - 1; I >= 0; I--) {
      Value = Value << 8 | Image.at(Offset + I);
    }
    return Value;
  };
  // Offset 0x3C holds the offset of the PE signature; its 4 bytes are skipped to reach the COFF
  // file header.
  const size_t Coff = Read(0x3C, 4) + 4;
  // Section headers follow the 20-byte COFF header and the optional header, whose size is at COFF
  // offset 16.
  const size_t Sections = Coff + 20 + Read(Coff + 16, 2);
  constexpr uint32_t kMemWrite = 0x80000000U;
  // Section count at COFF offset 2; an image with none fails rather than passing with nothing
  // checked.
  const uint32_t Count = Read(Coff + 2, 2);
  ASSERT_GT(Count, 0U);
  for (uint32_t I = 0; I < Count; I++) {
    // Each section header is 40 bytes: an 8-byte name, not always NUL-terminated, so the message
    // prints it with c_str() up to its first NUL, and the characteristics at offset 36.
    const size_t Header = Sections + 40 * I;
    const std::string Name(reinterpret_cast<const char*>(&Image.at(Header)), 8);
    EXPECT_EQ(Read(Header + 36, 4) & kMemWrite, 0U) << "writable section " << Name.c_str();
  }
}
