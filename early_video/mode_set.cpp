// The mode set: finding the mode, the standard VGA registers, the CRTC timing, the pixel clock,
// the extended registers, the palette and the text font.
#include "common/hw_access.h"
#include "common/pei/pei_runtime.h"
#include "early_video/early_video.h"

namespace {

constexpr UINT16 kMiscOutputWrite = 0x3C2;
constexpr UINT16 kInputStatus1 = 0x3DA; // reading it resets the attribute flip-flop to index
constexpr UINT16 kAttrPort = 0x3C0;
constexpr UINT16 kDacWriteIndex = 0x3C8;
constexpr UINT16 kDacData = 0x3C9;
constexpr UINT8 kScreenOff = 0x20; // SR01 bit 5

// A row's name fills up to 12 characters and has no terminator when full. The name asked for is
// measured first (at most 13 characters read), so a short name is never read past its end.
BOOLEAN NameMatches(const ModeTableEntry& Row, const CHAR8* Name) {
  UINT32 Length = 0;
  while (Length <= sizeof(Row.Name) && Name[Length] != 0) {
    Length++;
  }
  if (Length > sizeof(Row.Name)) {
    return FALSE;
  }
  for (UINT32 I = 0; I < Length; I++) {
    if (Row.Name[I] != Name[I]) {
      return FALSE;
    }
  }
  return Length == sizeof(Row.Name) || Row.Name[Length] == 0;
}

const StdRegTable* StdTableFor(UINT32 Bpp) {
  switch (Bpp) {
  case 1:
    return &StdRegsText;
  case 8:
    return &StdRegs8;
  case 16:
    return &StdRegs16;
  case 24:
  case 32:
    return &StdRegs32;
  default:
    return nullptr;
  }
}

const TimingEntry* TimingFor(UINT32 Width) {
  switch (Width) {
  case 640:
  case 720:
    return Timing640;
  case 800:
    return Timing800;
  case 1024:
    return Timing1024;
  case 1280:
    return Timing1280;
  case 1600:
    return Timing1600;
  default:
    return nullptr;
  }
}

// The timing and clock registers are written read-first; the value is cut to the register.
VOID WriteCrtcReadFirst(UINT8 Index, UINT32 Value) {
  WriteIndexedReadFirst(kCrtcIndex, Index, static_cast<UINT8>(Value));
}

// Pairs a bit of a timing value with the overflow register bit that carries it.
VOID Overflow(UINT32 Value, UINT32 Bit, UINT8* Register, UINT8 Flag) {
  if (((Value >> Bit) & 1) != 0) {
    *Register |= Flag;
  }
}

} // namespace

BOOLEAN FindMode(const CHAR8* Name, VGAModeInfo* Mode) {
  const ModeTableEntry* Row = ModeTable;
  for (; !NameMatches(*Row, "end"); Row++) {
    if (NameMatches(*Row, Name)) {
      break;
    }
  }
  if (NameMatches(*Row, "end")) {
    return FALSE;
  }
  const StdRegTable* Std = StdTableFor(Row->Bpp);
  const TimingEntry* Timing = TimingFor(Row->Width);
  if (Std == nullptr || Timing == nullptr) {
    return FALSE;
  }
  Mode->Width = Row->Width;
  Mode->Height = Row->Height;
  Mode->bpp = Row->Bpp;
  Mode->StdTable = Std;
  Mode->Timing = Timing;
  return TRUE;
}

VOID ResetExtCrtc() {
  for (UINT8 Index = 0xAC; Index <= 0xB0; Index++) {
    WriteIndexed(kCrtcIndex, Index, 0);
  }
  ModifyIndexed(kCrtcIndex, 0xBB, 0x0F, 0);
}

VOID SetStdRegs(const VGAModeInfo* Mode) {
  const StdRegTable* Table = Mode->StdTable;
  IoWrite8(kMiscOutputWrite, Table->Misc);
  WriteIndexed(kSeqIndex, 0x00, 0x03);
  for (UINT8 I = 0; I < 4; I++) {
    const UINT8 Value = I == 0 ? static_cast<UINT8>(Table->Seq[0] | kScreenOff) : Table->Seq[I];
    WriteIndexed(kSeqIndex, static_cast<UINT8>(I + 1), Value);
  }
  ModifyIndexed(kCrtcIndex, 0x11, 0x7F, 0); // unprotect CR00 to CR07
  for (UINT8 I = 0; I < sizeof(Table->Crtc); I++) {
    WriteIndexed(kCrtcIndex, I, Table->Crtc[I]);
  }
  (void)IoRead8(kInputStatus1);
  for (UINT8 I = 0; I < sizeof(Table->Attr); I++) {
    IoWrite8(kAttrPort, I);
    IoWrite8(kAttrPort, Table->Attr[I]);
  }
  IoWrite8(kAttrPort, 0x14);
  IoWrite8(kAttrPort, 0x00);
  (void)IoRead8(kInputStatus1);
  IoWrite8(kAttrPort, 0x20); // palette address source: display enabled
  for (UINT8 I = 0; I < sizeof(Table->Gr); I++) {
    WriteIndexed(kGrIndex, I, Table->Gr[I]);
  }
}

VOID SetCrtcRegs(const VGAModeInfo* Mode) {
  const TimingEntry& T = *Mode->Timing;
  const UINT32 HB = (T.Flags & 0x20) != 0 ? 8 : 0;
  const UINT32 VB = (T.Flags & 0x10) != 0 ? 8 : 0;
  UINT8 AC = 0, AD = 0, AE = 0, R05 = 0, R07 = 0, R09 = 0;

  ModifyIndexed(kCrtcIndex, 0x11, 0x7F, 0);

  // Horizontal.
  UINT32 t = T.HT / 8 - 5;
  WriteCrtcReadFirst(0x00, t);
  Overflow(t, 8, &AC, 0x01);
  t = T.HDE / 8 - 1;
  WriteCrtcReadFirst(0x01, t);
  Overflow(t, 8, &AC, 0x04);
  t = (T.HDE + HB) / 8 - 1;
  WriteCrtcReadFirst(0x02, t);
  Overflow(t, 8, &AC, 0x10);
  t = ((T.HT - HB) / 8 - 1) & 0x7F;
  if ((t & 0x20) != 0) {
    R05 = 0x80;
  }
  Overflow(t, 6, &AD, 0x01);
  ModifyIndexed(kCrtcIndex, 0x03, static_cast<UINT8>(~0x1F), static_cast<UINT8>(t & 0x1F));
  t = (T.HDE + T.HFP + HB - 1) / 8;
  WriteCrtcReadFirst(0x04, t);
  Overflow(t, 8, &AC, 0x40);
  t = ((T.HDE + T.HFP + T.HSYNC + HB - 1) / 8) & 0x3F;
  Overflow(t, 5, &AD, 0x04);
  ModifyIndexed(kCrtcIndex, 0x05, 0x60, static_cast<UINT8>((t & 0x1F) | R05));
  WriteCrtcReadFirst(0xAC, AC);
  WriteCrtcReadFirst(0xAD, AD);

  // Vertical.
  t = T.VT - 2;
  WriteCrtcReadFirst(0x06, t);
  Overflow(t, 8, &R07, 0x01);
  Overflow(t, 9, &R07, 0x20);
  Overflow(t, 10, &AE, 0x01);
  t = T.VDE + T.VFP + VB - 1;
  WriteCrtcReadFirst(0x10, t);
  Overflow(t, 8, &R07, 0x04);
  Overflow(t, 9, &R07, 0x80);
  Overflow(t, 10, &AE, 0x08);
  t = (T.VDE + T.VFP + T.VSYNC + VB - 1) & 0x3F;
  Overflow(t, 4, &AE, 0x20);
  Overflow(t, 5, &AE, 0x40);
  ModifyIndexed(kCrtcIndex, 0x11, 0x70, static_cast<UINT8>(t & 0x0F));
  t = T.VDE - 1;
  WriteCrtcReadFirst(0x12, t);
  Overflow(t, 8, &R07, 0x02);
  Overflow(t, 9, &R07, 0x40);
  Overflow(t, 10, &AE, 0x02);
  t = T.VDE + VB - 1;
  WriteCrtcReadFirst(0x15, t);
  Overflow(t, 8, &R07, 0x08);
  Overflow(t, 9, &R09, 0x20);
  Overflow(t, 10, &AE, 0x04);
  t = T.VT - VB - 1;
  WriteCrtcReadFirst(0x16, t);
  Overflow(t, 8, &AE, 0x10);

  WriteCrtcReadFirst(0x07, R07);
  ModifyIndexed(kCrtcIndex, 0x09, 0xDF, R09);
  WriteCrtcReadFirst(0xAE, AE | 0x80);
  ModifyIndexed(kCrtcIndex, 0x11, 0xFF, 0x80); // protect CR00 to CR07 again
}

VOID SetDclkRegs(const VGAModeInfo* Mode) {
  const DclkEntry& Clock = DclkTable[Mode->Timing->DclkIndex & 0xF];
  WriteCrtcReadFirst(0xC0, Clock.Crc0);
  WriteCrtcReadFirst(0xC1, Clock.Crc1);
  ModifyIndexed(kCrtcIndex, 0xBB, 0xCF, static_cast<UINT8>((Clock.Crbb & 3) << 4));
}

VOID SetExtRegs(EarlyVideoContext* Context, const VGAModeInfo* Mode) {
  UINT8 ColourIndex = 0, Cra0Bits = 0, Cra3Base = 0;
  switch (Mode->bpp) {
  case 8:
    ColourIndex = 1, Cra0Bits = 0x70, Cra3Base = 0x01;
    break;
  case 15:
  case 16:
    ColourIndex = 2, Cra0Bits = 0x70, Cra3Base = 0x04;
    break;
  case 32:
    ColourIndex = 3, Cra0Bits = 0x70, Cra3Base = 0x08;
    break;
  default: // the text mode, and 24 bits, which takes the 32-bit register set but no depth here
    break;
  }
  ModifyIndexed(kCrtcIndex, 0xA0, 0x8F, Cra0Bits);
  WriteIndexed(kCrtcIndex, 0xA3, static_cast<UINT8>(Cra3Base | 0x80));
  ModifyIndexed(kCrtcIndex, 0xA8, 0xFD, 0);
  const BOOLEAN Newer = Context->Revision >= 0x20;
  WriteIndexed(kCrtcIndex, 0xA7, Newer ? 0x78 : 0x3F);
  WriteIndexed(kCrtcIndex, 0xA6, Newer ? 0x60 : 0x2F);
  if (Mode->bpp > 1) {
    // The mode description, kept for later firmware.
    WriteIndexed(kCrtcIndex, 0x8C, static_cast<UINT8>(ColourIndex << 4));
    WriteIndexed(kCrtcIndex, 0x8D, static_cast<UINT8>(Mode->Timing->RefreshRateIndex));
    WriteIndexed(kCrtcIndex, 0x8E, static_cast<UINT8>(Mode->Timing->ModeId));
  }
  SetBank(Context, 0);
}

VOID LoadPalette(const VGAModeInfo* Mode) {
  const UINT8(*Rgb)[3] = nullptr;
  UINT32 Count = 0;
  if (Mode->bpp == 1) {
    Rgb = PaletteText.Rgb, Count = 64;
  } else if (Mode->bpp == 8) {
    Rgb = Palette256.Rgb, Count = 256;
  }
  for (UINT32 I = 0; I < Count; I++) {
    IoWrite8(kDacWriteIndex, static_cast<UINT8>(I));
    (void)IoRead8(kSeqIndex); // the reads pace the DAC
    for (UINT32 C = 0; C < 3; C++) {
      IoWrite8(kDacData, Rgb[I][C]);
      (void)IoRead8(kSeqIndex);
    }
  }
}

VOID LoadTextFont(EarlyVideoContext* Context) {
  // Plane 2 at 0xA0000, sequential addressing.
  WriteIndexed(kSeqIndex, 0x02, 0x04);
  WriteIndexed(kSeqIndex, 0x04, 0x07);
  WriteIndexed(kGrIndex, 0x04, 0x02);
  WriteIndexed(kGrIndex, 0x05, 0x00);
  WriteIndexed(kGrIndex, 0x06, 0x04);
  for (UINT32 Glyph = 0; Glyph < 256; Glyph++) {
    for (UINT32 Row = 0; Row < 16; Row++) {
      MmioWrite8(Context->SegmentA + Glyph * 32 + Row, Font8x16[Glyph * 16 + Row]);
    }
  }
  // Back to the text mapping at 0xB8000, odd/even.
  WriteIndexed(kSeqIndex, 0x02, 0x03);
  WriteIndexed(kSeqIndex, 0x04, 0x03);
  WriteIndexed(kGrIndex, 0x04, 0x00);
  WriteIndexed(kGrIndex, 0x05, 0x10);
  WriteIndexed(kGrIndex, 0x06, 0x0E);
}

BOOLEAN SetModeByName(EarlyVideoContext* Context, const CHAR8* Name) {
  VGAModeInfo Mode = {};
  if (!FindMode(Name, &Mode)) {
    return FALSE;
  }
  ModifyIndexed(kSeqIndex, 0x01, 0xFF, kScreenOff);
  ResetExtCrtc();
  SetStdRegs(&Mode);
  if (Mode.bpp != 1) {
    SetCrtcRegs(&Mode);
    // Scan-line offset in 8-byte units.
    const UINT32 Offset = (Mode.bpp + 7) / 8 * Mode.Width / 8;
    WriteIndexed(kCrtcIndex, 0x13, static_cast<UINT8>(Offset));
    WriteIndexed(kCrtcIndex, 0xB0, static_cast<UINT8>((Offset >> 8) & 0x3F));
    SetDclkRegs(&Mode);
    SetExtRegs(Context, &Mode);
    LoadPalette(&Mode);
    DrawGraphicsSplash(Context, &Mode);
  } else {
    // The text mode keeps the standard table's CRTC values and the current pixel clock.
    SetExtRegs(Context, &Mode);
    LoadPalette(&Mode);
    LoadTextFont(Context);
    DrawTextSplash(Context);
  }
  ModifyIndexed(kSeqIndex, 0x01, static_cast<UINT8>(~kScreenOff), 0);
  DebugPrint(kDebugAllLevels, "SetMode finished,\n");
  return TRUE;
}

BOOLEAN SetMode(EarlyVideoContext* Context) {
  return SetModeByName(Context, kEarlyVideoMode);
}
