// The splash screen: everything is drawn through the 64 KB window at SegmentA, selecting the
// frame-buffer bank behind it only when a write falls into another bank. The text mode writes
// the same messages into the text buffer instead.
#include "common/hw_access.h"
#include "common/pei/pei_runtime.h"
#include "early_video/early_video.h"

namespace {

constexpr UINT16 kBankMiddlePort = 0x3CB; // bank bits 7:4, read and write halves
constexpr UINT16 kBankLowPort = 0x3CD;    // bank bits 3:0
constexpr UINT32 kWindowSize = 0x10000;

constexpr const CHAR8* kWaitMessage = "Initialize System, Please Wait...";
constexpr const CHAR8* kProgressLabel = "Progress:";

constexpr UINT32 kTextColumns = 80;
constexpr UINT32 kTextBufferOffset = 0x8000; // from SegmentB
constexpr UINT32 kTextBufferBytes = 4000;    // 80 x 25 cells of character and attribute
constexpr UINT8 kTextAttribute = 0x07;       // light grey on black
constexpr UINT8 kCursorOff = 0x20;           // CR0A

constexpr FontDesc kStandardFont = {Font8x16, 8, 16, 1, 1, 0xFFFFFFFFU, 0x00000000U};

UINT32 ReadLe32(const UINT8* Bytes) {
  return Bytes[0] | (Bytes[1] << 8) | (Bytes[2] << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

UINT32 AsciiLength(const CHAR8* String) {
  UINT32 Length = 0;
  while (Length < 0xFFFF && String[Length] != 0) {
    Length++;
  }
  return Length;
}

BOOLEAN AsciiEqual(const CHAR8* A, const CHAR8* B) {
  for (; *A != 0 && *A == *B; A++, B++) {
  }
  return *A == *B;
}

// Writes one pixel of b bytes at frame-buffer offset Offset, selecting its bank first if needed.
VOID WritePixel(EarlyVideoContext* Context, UINT32 Offset, UINT32 BytesPerPixelValue,
                UINT32 Colour) {
  const UINT32 Bank = Offset >> 16;
  if (Bank != Context->CurrentBank) {
    SetBank(Context, Bank);
  }
  const UINTN Address = Context->SegmentA + (Offset & 0xFFFF);
  if (BytesPerPixelValue == 1) {
    MmioWrite8(Address, static_cast<UINT8>(Colour & 0x0F));
  } else if (BytesPerPixelValue == 2) {
    MmioWrite16(Address, static_cast<UINT16>(Colour));
  } else {
    MmioWrite32(Address, Colour);
  }
}

// Zeroes one 64 KB segment with 32-bit writes: the same bytes as byte writes, a quarter of the
// bus transactions.
VOID ZeroWindow(UINT32 Segment) {
  for (UINT32 Offset = 0; Offset < kWindowSize; Offset += 4) {
    MmioWrite32(Segment + Offset, 0);
  }
}

VOID WriteText(const EarlyVideoContext* Context, UINT32 Row, UINT32 Column, const CHAR8* String) {
  const UINT32 Buffer = Context->SegmentB + kTextBufferOffset;
  UINT32 Offset = (Row * kTextColumns + Column) * 2;
  for (UINT32 I = 0; String[I] != 0; I++, Offset += 2) {
    MmioWrite8(Buffer + Offset, static_cast<UINT8>(String[I]));
    MmioWrite8(Buffer + Offset + 1, kTextAttribute);
  }
}

} // namespace

UINT32 BytesPerPixel(const VGAModeInfo* Mode) {
  return (Mode->bpp + 1) / 8;
}

VOID SetBank(EarlyVideoContext* Context, UINT32 Bank) {
  // Each nibble goes into both halves of its register: the read and the write bank are the same.
  WriteIndexed(kCrtcIndex, 0xA5, static_cast<UINT8>(((Bank >> 8) & 0xF) * 0x11));
  IoWrite8(kBankMiddlePort, static_cast<UINT8>(((Bank >> 4) & 0xF) * 0x11));
  IoWrite8(kBankLowPort, static_cast<UINT8>((Bank & 0xF) * 0x11));
  Context->CurrentBank = Bank;
  Context->CurrentBankCopy = Bank;
}

VOID ClearScreen(const VGAModeInfo* Mode, EarlyVideoContext* Context) {
  const UINT32 LastBank = ((Mode->bpp + 7) / 8 * Mode->Height * Mode->Width - 1) >> 16;
  for (UINT32 Bank = 0; Bank <= LastBank; Bank++) {
    SetBank(Context, Bank);
    ZeroWindow(Context->SegmentA);
    ZeroWindow(Context->SegmentB);
    ZeroWindow(Context->SegmentC);
  }
}

BOOLEAN ShowBitmap(EarlyVideoContext* Context, const VGAModeInfo* Mode, const CHAR8* Placement) {
  const UINT8* File = LogoBitmap;
  const UINT32 Width = ReadLe32(File + 18) & 0xFFFF;
  const UINT32 Height = ReadLe32(File + 22) & 0xFFFF;
  const UINT32 BitCount = File[28];
  const UINT32 PixelOffset = ReadLe32(File + 10);
  const UINT32 SourcePitch = ((BitCount * Width) / 8 + 3) & ~3U;
  DebugPrint(kDebugAllLevels,
             "ulBMPSizeX:%d,ulBMPSizeY:%d,jColorDepth:%d,ulBMPOffset:%d, ulBMPPitch:%d\n", Width,
             Height, BitCount, PixelOffset, SourcePitch);

  const UINT32 B = BytesPerPixel(Mode);
  const UINT32 ScreenPitch = Mode->Width * B;
  UINT32 Start = 0;
  if (AsciiEqual(Placement, "center")) {
    Start = (Mode->Height - Height) / 2 * ScreenPitch + (Mode->Width - Width) / 2 * B;
  }
  DebugPrint(kDebugAllLevels, "pVGAModeInfo->bpp=%d,\n", Mode->bpp);
  if (BitCount != 24) {
    DebugPrint(kDebugAllLevels, "[Error] %d bpp color format not support!! \n", BitCount);
    return FALSE;
  }
  if (Mode->bpp != 16 && Mode->bpp != 32) {
    return FALSE;
  }

  // Rows are stored bottom-up: the top picture row is the last one in the file.
  UINT32 Line = Start;
  for (UINT32 Y = Height; Y-- > 0; Line += ScreenPitch) {
    const UINT8* Source = File + PixelOffset + Y * SourcePitch;
    UINT32 Offset = Line;
    for (UINT32 X = 0; X < Width; X++, Source += BitCount / 8, Offset += B) {
      const UINT32 Blue = Source[0], Green = Source[1], Red = Source[2];
      const UINT32 Colour = Mode->bpp == 32
                                ? (Blue | (Green << 8) | (Red << 16))
                                : (((Red >> 3) << 11) | ((Green >> 2) << 5) | (Blue >> 3));
      WritePixel(Context, Offset, B, Colour);
    }
  }
  DebugPrint(kDebugAllLevels, "ShowBitmap finished, Status=%d,\n", 1);
  return TRUE;
}

VOID DrawGlyph(EarlyVideoContext* Context, const FontDesc* Desc, UINT32 Offset, UINT8 Character,
               const VGAModeInfo* Mode) {
  const UINT8* Glyph = Desc->Font + (Desc->GlyphWidth + 7) / 8 * Character * Desc->GlyphHeight;
  const UINT32 B = BytesPerPixel(Mode);
  const UINT32 Pitch = Mode->Width * B;
  for (UINT32 Row = 0; Row < Desc->GlyphHeight; Row++) {
    for (UINT32 Repeat = 0; Repeat < Desc->ScaleY; Repeat++) {
      UINT32 Pixel = Offset + (Desc->ScaleY * Row + Repeat) * Pitch;
      UINT8 Bits = Glyph[Row]; // one byte per row: glyphs up to 8 pixels wide
      for (UINT32 Column = 0; Column < Desc->GlyphWidth; Column++) {
        const UINT32 Colour = (Bits & 0x80) != 0 ? Desc->Foreground : Desc->Background;
        Bits = static_cast<UINT8>(Bits << 1);
        for (UINT32 X = 0; X < Desc->ScaleX; X++, Pixel += B) {
          WritePixel(Context, Pixel, B, Colour);
        }
      }
    }
  }
}

VOID DrawString(EarlyVideoContext* Context, const VGAModeInfo* Mode, UINT32 Row,
                const CHAR8* String) {
  const UINT32 Length = AsciiLength(String);
  const UINT32 B = BytesPerPixel(Mode);
  const UINT32 Base = Row * 16 * Mode->Width * B;
  for (UINT32 I = 0; I < Length; I++) {
    DrawGlyph(Context, &kStandardFont, Base + I * 8 * B, static_cast<UINT8>(String[I]), Mode);
  }
}

VOID DrawGraphicsSplash(EarlyVideoContext* Context, const VGAModeInfo* Mode) {
  ClearScreen(Mode, Context);
  (void)ShowBitmap(Context, Mode, kLogoPlacement); // the text is drawn even without the logo
  DrawString(Context, Mode, 5, kFirmwareVersion);
  DrawString(Context, Mode, 6, kWaitMessage);
  DrawString(Context, Mode, 7, kProgressLabel);
}

VOID DrawTextSplash(EarlyVideoContext* Context) {
  const UINT32 Buffer = Context->SegmentB + kTextBufferOffset;
  for (UINT32 Offset = 0; Offset < kTextBufferBytes; Offset++) {
    MmioWrite8(Buffer + Offset, 0);
  }
  WriteIndexed(kCrtcIndex, 0x0A, kCursorOff);
  WriteText(Context, 0, 0, kWaitMessage);
  WriteIndexed(kCrtcIndex, 0x0A, kCursorOff);
  WriteText(Context, 0, 34, "0%");
  WriteIndexed(kCrtcIndex, 0x0A, kCursorOff);
  WriteText(Context, 1, 0, kFirmwareVersion);
  WriteIndexed(kCrtcIndex, 0x0A, kCursorOff);
  WriteText(Context, 0, 34, "10%");
}
