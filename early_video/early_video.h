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

VOID InitDisplayController(EarlyVideoContext* Context, UINT32 Flags);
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
