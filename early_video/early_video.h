// EarlyVideoPei: brings the BMC's display controller up along a fixed PCI path in PEI, sets an
// 800 x 600 x 32 mode register by register and draws the splash screen through the banked 64 KB
// window at 0xA0000.
//
// The module may execute in place from flash, so it has no writable globals: all state lives in
// one stack record, EarlyVideoContext, and every table is constant data read from the image.
// Every hardware access goes through common/hw_access.h.
#pragma once

#include "uefi/base.h"

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

#pragma pack(push, 1)
struct PciPathEntry {
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
};
static_assert(sizeof(PciPathEntry) == 3);

// One row of the mode table. A 12-character name fills the field with no terminator.
struct ModeTableEntry {
  CHAR8 Name[12];
  UINT16 Width;
  UINT16 Height;
  UINT16 Bpp;
};
static_assert(sizeof(ModeTableEntry) == 18);
static_assert(offsetof(ModeTableEntry, Width) == 12 && offsetof(ModeTableEntry, Bpp) == 16);

// The standard VGA register set of a mode.
struct StdRegTable {
  UINT8 Misc;
  UINT8 Seq[4];   // SR01 to SR04
  UINT8 Crtc[25]; // CR00 to CR18
  UINT8 Attr[20]; // AR00 to AR13
  UINT8 Gr[9];    // GR00 to GR08
};
static_assert(sizeof(StdRegTable) == 59);
static_assert(offsetof(StdRegTable, Crtc) == 5 && offsetof(StdRegTable, Attr) == 30 &&
              offsetof(StdRegTable, Gr) == 50);

// Pixel clock: CRC0, CRC1 and the two bits for CRBB bits 5:4.
struct DclkEntry {
  UINT8 Crc0;
  UINT8 Crc1;
  UINT8 Crbb;
};
static_assert(sizeof(DclkEntry) == 3);
#pragma pack(pop)

struct TimingEntry {
  UINT32 HT, HDE, HFP, HSYNC;
  UINT32 VT, VDE, VFP, VSYNC;
  UINT32 DclkIndex;
  UINT32 Flags; // bit 5: 8-pixel horizontal border, bit 4: 8-line vertical border
  UINT32 RefreshRate;
  UINT32 RefreshRateIndex;
  UINT32 ModeId;
};
static_assert(sizeof(TimingEntry) == 52);

struct VGAModeInfo {
  UINT32 Width;
  UINT32 Height;
  UINT32 bpp;
  UINT32 Reserved;
  const StdRegTable* StdTable;
  const TimingEntry* Timing; // first (60 Hz) row of the width's timing table
};

// All state of one run. The entry sets the inputs; the steps fill the rest.
struct EarlyVideoContext {
  UINT32 ConfigAddress; // CF8-style address of the controller
  const PciPathEntry* Path;
  UINT8 Reserved;
  UINT8 PathLength;
  UINT8 EndBus;
  UINT32 MmioBase; // memory window reserved for the path
  UINT32 MmioSize;
  UINT16 IoBase; // I/O window reserved for the path
  UINT16 IoSize;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 Revision; // chip generation: below 0x10, 0x1x, 0x2x, 0x30 and above
  UINT8 MemoryType;
  UINT32 MemoryClock; // MHz
  UINT32 MemoryBusWidth;
  UINT32 VramSize; // MB
  UINT32 FrameBufferBase;
  UINT32 FrameBufferBase2;
  UINT32 MmioSizeFixed;
  UINT32 MmioRegBase;
  UINT32 MmioRegBase2; // register window used by ReadAhb and WriteAhb
  UINT16 IoPortBase;
  UINT32 SegmentA;
  UINT32 SegmentB;
  UINT32 SegmentC;
  UINT32 CurrentBank; // bank last selected through the A-segment window
  UINT32 CurrentBankCopy;
};

// Glyph-drawing descriptor.
struct FontDesc {
  const UINT8* Font;
  UINT32 GlyphWidth;
  UINT32 GlyphHeight;
  UINT32 ScaleX;
  UINT32 ScaleY;
  UINT32 Foreground;
  UINT32 Background;
};

// ---------------------------------------------------------------------------------------------
// Constant data (mode_tables.cpp, font.cpp, logo.cpp)
// ---------------------------------------------------------------------------------------------

inline constexpr UINT32 kVgaPathLength = 3;
extern const PciPathEntry VgaPath[kVgaPathLength];
extern const ModeTableEntry ModeTable[];
extern const StdRegTable StdRegsText;
extern const StdRegTable StdRegs8;
extern const StdRegTable StdRegs16;
extern const StdRegTable StdRegs32;
extern const TimingEntry Timing640[];
extern const TimingEntry Timing800[];
extern const TimingEntry Timing1024[];
extern const TimingEntry Timing1280[];
extern const TimingEntry Timing1600[];
extern const DclkEntry DclkTable[16];
template <UINT32 N> struct PaletteTable {
  UINT8 Rgb[N][3]; // 6-bit DAC values: red, green, blue
};
extern const PaletteTable<64> PaletteText;
extern const PaletteTable<256> Palette256;
extern const UINT8 Font8x16[256 * 16];
extern const UINT8 LogoBitmap[23094];

inline constexpr const CHAR8* kEarlyVideoMode = "800x600x32";
inline constexpr const CHAR8* kLogoPlacement = "default";
inline constexpr const CHAR8* kFirmwareVersion = "K42-3.07.18P12 V200R003B05D014SP08";

// Debug level of the progress messages: every level.
inline constexpr UINTN kDebugAllLevels = 0xFFFFFFFFU;

// ---------------------------------------------------------------------------------------------
// PCI path bring-up (pci_path.cpp)
// ---------------------------------------------------------------------------------------------

// ECAM at 0x80000000 and the ports 0xCF8/0xCFC.
UINTN EcamAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register);
UINT32 LegacyConfigRead32(UINT32 ConfigAddress, UINT32 Register);
VOID LegacyConfigWrite32(UINT32 ConfigAddress, UINT32 Register, UINT32 Value);

EFI_STATUS AssignBusNumbers(EarlyVideoContext* Context);
EFI_STATUS AssignResources(EarlyVideoContext* Context);
EFI_STATUS EnableVgaDecode(EarlyVideoContext* Context);
BOOLEAN FindDisplayController(EarlyVideoContext* Context, UINT16 VendorId, UINT16 DeviceId);

// ---------------------------------------------------------------------------------------------
// Timer (timer.cpp)
// ---------------------------------------------------------------------------------------------

// Opens the ACPI I/O decode of the LPC bridge at 0x400 when firmware has not done so, so that
// the power-management timer at 0x408 runs for MicroSecondDelay.
VOID EarlyVideoLibConstructor();
VOID MicroSecondDelay(UINT32 MicroSeconds);

// ---------------------------------------------------------------------------------------------
// Display controller (controller.cpp)
// ---------------------------------------------------------------------------------------------

inline constexpr UINT32 kInitUnlock = 0x1;        // unlock and extended defaults
inline constexpr UINT32 kInitMemoryPost = 0x2;    // video memory initialisation
inline constexpr UINT32 kInitSystemControl = 0x4; // system-control setup

// Returns EFI_SUCCESS, or the memory POST's failure (EFI_TIMEOUT when it gave up at a bound: the
// video memory cannot be used and the caller skips the splash).
EFI_STATUS InitDisplayController(EarlyVideoContext* Context, UINT32 Flags);
VOID DetectMemoryFacts(EarlyVideoContext* Context);
UINT32 ReadAhb(UINT32 RegisterBase, UINT32 Address);
VOID WriteAhb(UINT32 RegisterBase, UINT32 Address, UINT32 Value);

// Indexed VGA registers: CRTC (0x3D4), sequencer (0x3C4), graphics controller (0x3CE).
inline constexpr UINT16 kCrtcIndex = 0x3D4;
inline constexpr UINT16 kSeqIndex = 0x3C4;
inline constexpr UINT16 kGrIndex = 0x3CE;
UINT8 ReadIndexed(UINT16 IndexPort, UINT8 Index);
VOID WriteIndexed(UINT16 IndexPort, UINT8 Index, UINT8 Value);
// Writes the index, reads the data port once, then writes the value.
VOID WriteIndexedReadFirst(UINT16 IndexPort, UINT8 Index, UINT8 Value);
// Read-modify-write: (value AND KeepMask) OR SetBits.
VOID ModifyIndexed(UINT16 IndexPort, UINT8 Index, UINT8 KeepMask, UINT8 SetBits);

// ---------------------------------------------------------------------------------------------
// Mode set (mode_set.cpp)
// ---------------------------------------------------------------------------------------------

BOOLEAN FindMode(const CHAR8* Name, VGAModeInfo* Mode);
// Sets the configured mode and draws the splash.
BOOLEAN SetMode(EarlyVideoContext* Context);
BOOLEAN SetModeByName(EarlyVideoContext* Context, const CHAR8* Name);
VOID ResetExtCrtc();
VOID SetStdRegs(const VGAModeInfo* Mode);
VOID SetCrtcRegs(const VGAModeInfo* Mode);
VOID SetDclkRegs(const VGAModeInfo* Mode);
VOID SetExtRegs(EarlyVideoContext* Context, const VGAModeInfo* Mode);
VOID LoadPalette(const VGAModeInfo* Mode);
VOID LoadTextFont(EarlyVideoContext* Context);

// ---------------------------------------------------------------------------------------------
// Splash (splash.cpp)
// ---------------------------------------------------------------------------------------------

UINT32 BytesPerPixel(const VGAModeInfo* Mode);
VOID SetBank(EarlyVideoContext* Context, UINT32 Bank);
VOID ClearScreen(const VGAModeInfo* Mode, EarlyVideoContext* Context);
BOOLEAN ShowBitmap(EarlyVideoContext* Context, const VGAModeInfo* Mode, const CHAR8* Placement);
VOID DrawGlyph(EarlyVideoContext* Context, const FontDesc* Desc, UINT32 Offset, UINT8 Character,
               const VGAModeInfo* Mode);
VOID DrawString(EarlyVideoContext* Context, const VGAModeInfo* Mode, UINT32 Row,
                const CHAR8* String);
VOID DrawGraphicsSplash(EarlyVideoContext* Context, const VGAModeInfo* Mode);
VOID DrawTextSplash(EarlyVideoContext* Context);

// ---------------------------------------------------------------------------------------------
// Video memory POST (memory_post.cpp) and delay-line calibration (memory_calibration.cpp)
// ---------------------------------------------------------------------------------------------

// Why a POST gave up. Every wait and every retry of the POST has a bound; reaching one ends the
// POST where it stands: nothing more is written to the memory controller, completion is not
// signalled, the memory is left as the POST found it at that point, and the module skips the
// splash. The boot goes on.
enum PostBound : UINT32 {
  kPostRunning = 0,
  kBoundMc100Handshake, // older generation: MC100 never echoed the unlock value
  kBoundMcUnlock,       // MC00 never answered 1 to the memory-controller key
  kBoundCompletion,     // CRD0 bit 6 never came
  kBoundPhyDone,        // the PHY never set MC80 bit 31
  kBoundEngineTimeouts, // the test engine missed too many polls
  kBoundDllWindow,      // FindDllWindow found no window after its sweeps
  kBoundDllTaps,        // MC64 reports fewer delay taps than the sweep needs
  kBoundPhyPhase,       // no PHY phase gave a usable quality reading
  kBoundReadWindow,     // a byte lane never passed at any read delay
  kBoundLegacyDll,      // older generation: no passing delay after its sweeps
  kPostBoundCount
};

// Poll and retry bounds.
inline constexpr UINT32 kEngineMaxReads = 5000000;    // reads of MC70 per engine test
inline constexpr UINT32 kPostMaxEngineTimeouts = 2;   // engine time-outs in one POST
inline constexpr UINT32 kSystemControlPolls = 0x1000; // SC00 answering the key (sets Retry)
inline constexpr UINT32 kRegisterPolls = 0x10000;     // MC00, MC100, MC80 bit 31: reads
inline constexpr UINT32 kCompletionPolls = 100000;    // CRD0 bit 6: reads 10 us apart
inline constexpr UINT32 kDllWindowSweeps = 16;        // FindDllWindow sweeps with DLL resets
inline constexpr UINT32 kCalibrationSweeps = 4;       // read delay, DQ delay, legacy DLL
inline constexpr UINT32 kMinDllTaps = 16;             // shortest DLL period the sweep handles

// Parameters of one newer-generation POST (the older generation uses RegBase and the bound
// fields only). Lives on the stack of RunMemoryPost.
struct DramParams {
  UINT32 RegBase; // register window (MmioRegBase2)
  UINT32 IsDdr2;
  UINT32 Clock;
  UINT32 Madj;
  UINT32 Sadj;
  UINT32 Mrs;
  UINT32 Emrs;
  UINT32 Ac1;
  UINT32 Ac2;
  UINT32 SizeTiming; // low byte of MC14 for size codes 0 to 3, code 0 in the low byte
  UINT32 Dqsic;
  UINT32 Drv;
  UINT32 Ioz;
  UINT32 Dqidly;
  UINT32 Freq;
  UINT32 Retry; // 1 when system control answered its key in time: sweeps may be repeated
  // What the POST has done so far, and whether it gave up.
  UINT32 SizeCode;
  UINT32 EngineRuns;
  UINT32 EngineTimeouts;
  UINT32 GaveUp; // a PostBound; kPostRunning while the POST goes on
};

inline constexpr UINT32 kMcBase = 0x1E6E0000; // memory controller
inline constexpr UINT32 kScBase = 0x1E6E2000; // system control
inline constexpr UINT32 kMcUnlockKey = 0x2B7E4A16;
inline constexpr UINT32 kScUnlockKey = 0x5E3C7D91;

// One row of the older generation's register table: MC offset, 0, value. Offset 0xFF00 is a wait
// (15 delays of Value microseconds), 0xFFFF ends the table.
#pragma pack(push, 1)
struct PostTableRow {
  UINT16 Offset;
  UINT16 Reserved;
  UINT32 Value;
};
#pragma pack(pop)
static_assert(sizeof(PostTableRow) == 8);
static_assert(offsetof(PostTableRow, Value) == 4);
extern const PostTableRow PostTable[25];
extern const UINT32 EnginePatterns[8];
extern const UINT32 LegacyPatterns[8];

// The POST: EFI_SUCCESS, or EFI_TIMEOUT when it gave up at a bound (reported on the debug output).
EFI_STATUS RunMemoryPost(EarlyVideoContext* Context);
VOID PostOlderGeneration(EarlyVideoContext* Context, DramParams* Params);
VOID PostNewerGeneration(EarlyVideoContext* Context, DramParams* Params);
VOID GetDdr3Params(DramParams* Params);
VOID GetDdr2Params(DramParams* Params);
VOID InitDdr3(DramParams* Params);
VOID InitDdr2(DramParams* Params);
const CHAR8* PostBoundName(UINT32 Bound);

// Memory-controller and system-control registers of the POST, by offset.
UINT32 ReadMc(const DramParams* Params, UINT32 Offset);
VOID WriteMc(const DramParams* Params, UINT32 Offset, UINT32 Value);
UINT32 ReadSc(const DramParams* Params, UINT32 Offset);
VOID WriteSc(const DramParams* Params, UINT32 Offset, UINT32 Value);
// Ends the POST at Bound (the first bound reached is the one reported).
VOID GiveUpPost(DramParams* Params, UINT32 Bound);

// Test engine primitives. A poll that runs out of reads counts as a failing test.
UINT32 EngineTestBurst(DramParams* Params);                   // 1 pass, 0 fail
UINT32 EngineTestSingle(DramParams* Params);                  // 1 pass, 0 fail
UINT32 EngineTestBurstBits(DramParams* Params, UINT32 Group); // failing data lines
UINT32 EngineTestSingleBits(DramParams* Params);              // failing data lines
UINT32 LegacyBurstTest(DramParams* Params, UINT32 Group);     // 0 pass
BOOLEAN LegacyPatternTest(DramParams* Params);

// Scans over the patterns.
UINT32 LaneTest(DramParams* Params);  // 3 both lanes clean, 2 high lane only, 1 low lane only
UINT32 LaneScan(DramParams* Params);  // bit 0: low lane passed every pattern, bit 1: high lane
UINT32 BitScan(DramParams* Params);   // one bit per data line that passed every pattern
BOOLEAN PassScan(DramParams* Params); // every line passed every pattern

// Sweeps.
VOID FindDllWindow(DramParams* Params, UINT32 Mode);
VOID CalibratePhyPhase(DramParams* Params);
VOID CalibrateReadDll(DramParams* Params);
VOID TuneDqsInputDelay(DramParams* Params);
VOID TuneDqInputDelay(DramParams* Params);
VOID ChooseDqsEdge(DramParams* Params);
VOID LegacyDllCalibrate(DramParams* Params);
