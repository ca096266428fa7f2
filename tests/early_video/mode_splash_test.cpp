// The mode set and the splash, read back from the fake board: the 800 x 600 x 32 registers, the
// banks ClearScreen visits, the logo and the glyphs where they belong, the centre placement,
// the 8-bit path, the text mode, and the mode table's lookups.
#include <numeric>

#include "tests/early_video/video_test_base.h"

namespace {

const std::string kVersion = "K42-3.07.18P12 V200R003B05D014SP08";
const std::string kWait = "Initialize System, Please Wait...";

// The logo's pixel (x, y), y = 0 the top row, as 0x00RRGGBB.
uint32_t LogoPixel(uint32_t X, uint32_t Y) {
  const UINT8* P = LogoBitmap + 54 + (47 - Y) * 480 + X * 3;
  return P[0] | P[1] << 8 | P[2] << 16;
}

bool GlyphBit(uint8_t Character, uint32_t Row, uint32_t Column) {
  return (Font8x16[Character * 16 + Row] & (0x80 >> Column)) != 0;
}

// What the screen should show at (x, y) in the 32-bit mode: the logo at the top left, the three
// text lines on rows 5 to 7, black everywhere else.
uint32_t ExpectedPixel32(uint32_t X, uint32_t Y) {
  if (X < 160 && Y < 48) {
    return LogoPixel(X, Y);
  }
  const std::string Lines[3] = {kVersion, kWait, "Progress:"};
  if (Y >= 80 && Y < 128) {
    const std::string& Line = Lines[(Y - 80) / 16];
    if (X / 8 < Line.size()) {
      return GlyphBit(static_cast<uint8_t>(Line[X / 8]), (Y - 80) % 16, X % 8) ? 0xFFFFFFFFU : 0;
    }
  }
  return 0;
}

TEST_F(VideoTest, SplashAt800x600x32) {
  Board.AddDefaultPath();
  Board.Vram.assign(Board.Vram.size(), 0x5A); // whatever the memory held before
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  // The whole visible frame buffer, pixel by pixel.
  int Wrong = 0;
  for (uint32_t Y = 0; Y < 600 && Wrong < 5; Y++) {
    for (uint32_t X = 0; X < 800 && Wrong < 5; X++) {
      if (Board.Pixel32(X, Y) != ExpectedPixel32(X, Y)) {
        ADD_FAILURE() << "pixel (" << X << ", " << Y << ") = " << std::hex << Board.Pixel32(X, Y)
                      << ", expected " << ExpectedPixel32(X, Y);
        Wrong++;
      }
    }
  }
  // The version string is 34 cells: pixels 0 to 271 of lines 80 to 95.
  EXPECT_EQ(kVersion.size() * 8, 272U);

  // SetExtRegs selects bank 0; ClearScreen then visits banks 0 to 29 in order.
  ASSERT_GE(Board.BankSelections.size(), 31U);
  std::vector<uint32_t> Clear(Board.BankSelections.begin() + 1, Board.BankSelections.begin() + 31);
  std::vector<uint32_t> ZeroTo29(30);
  std::iota(ZeroTo29.begin(), ZeroTo29.end(), 0);
  EXPECT_EQ(Clear, ZeroTo29);
  EXPECT_EQ(Board.BankSelections.front(), 0U);

  EXPECT_EQ(Board.Seq[0x01] & 0x20, 0) << "screen left off";
  EXPECT_TRUE(Printed("ulBMPSizeX:160,ulBMPSizeY:48,jColorDepth:24,ulBMPOffset:54, "
                      "ulBMPPitch:480\n"));
  EXPECT_TRUE(Printed("pVGAModeInfo->bpp=32,\n"));
  EXPECT_TRUE(Printed("ShowBitmap finished, Status=1,\n"));
  EXPECT_TRUE(Printed("SetMode finished,\n"));
}

TEST_F(VideoTest, RegistersOf800x600x32) {
  Board.AddDefaultPath();
  Board.Crtc[0xBB] = 0xFF;
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  const std::pair<uint8_t, uint8_t> Expected[] = {
      // Timing.
      {0x00, 0x7F},
      {0x01, 0x63},
      {0x02, 0x63},
      {0x04, 0x68},
      {0x06, 0x72},
      {0x10, 0x58},
      {0x12, 0x57},
      {0x15, 0x57},
      {0x16, 0x73},
      // Overflow: VT-2, the sync start, VDE-1 and the blank start carry bit 9; CR05 takes the
      // sync end with its bit 5 in CRAD; CR11 the vertical sync end, protected again.
      {0x07, 0xE0},
      {0x09, 0x60},
      {0x03, 0x83},
      {0x05, 0x18},
      {0x11, 0x8C},
      {0xAC, 0x00},
      {0xAD, 0x04},
      {0xAE, 0xA0},
      // Pitch: 400 units of 8 bytes.
      {0x13, 0x90},
      {0xB0, 0x01},
      // Pixel clock of DclkIndex 4; CRBB keeps its low nibble, bits 5:4 = 1.
      {0xC0, 0xEE},
      {0xC1, 0x67},
      {0xBB, 0x1F},
      // Extended registers and the mode description.
      {0xA0, 0x7F},
      {0xA3, 0x88},
      {0xA6, 0x60},
      {0xA7, 0x78},
      {0x8C, 0x30},
      {0x8D, 0x02},
      {0x8E, 0x30},
      {0x80, 0x5B}};
  for (const auto& [Index, Value] : Expected) {
    EXPECT_EQ(Board.Crtc[Index], Value) << "CR" << std::hex << int(Index);
  }
  EXPECT_EQ(Board.Misc, 0x2F);
  EXPECT_EQ(Board.Gr[0x05], 0x00);
  EXPECT_EQ(Board.Attr[0x10], 0x01);
  EXPECT_EQ(Board.DacEntriesWritten, 0) << "no palette at 32 bits per pixel";
}

TEST_F(VideoTest, CentredLogoStartsInBank13) {
  EarlyVideoContext C = FoundContext();
  VGAModeInfo Mode{};
  ASSERT_TRUE(FindMode("800x600x32", &Mode));
  SetBank(&C, 0);
  Board.BankSelections.clear();

  ASSERT_TRUE(ShowBitmap(&C, &Mode, "center"));
  // (276 x 800 + 320) x 4 = 884480 = bank 13, offset 0x7F00.
  ASSERT_FALSE(Board.BankSelections.empty());
  EXPECT_EQ(Board.BankSelections.front(), 13U);
  EXPECT_EQ(Board.Pixel32(320, 276), LogoPixel(0, 0));
  EXPECT_EQ(Board.Pixel32(479, 323), LogoPixel(159, 47));
  EXPECT_EQ(Board.Pixel32(319, 276), 0U);
  EXPECT_EQ(Board.Pixel32(0, 0), 0U);
}

TEST_F(VideoTest, EightBitModeDrawsTextInPaletteEntry15AndNoLogo) {
  EarlyVideoContext C = FoundContext();
  Board.Vram.assign(Board.Vram.size(), 0x5A);
  ASSERT_TRUE(SetModeByName(&C, "800x600x8"));

  for (uint32_t Y = 0; Y < 128; Y++) {
    for (uint32_t X = 0; X < 800; X++) {
      const uint32_t Pixel = ExpectedPixel32(X, Y);
      const uint8_t Expected = (X < 160 && Y < 48) ? 0 : (Pixel != 0 ? 0x0F : 0);
      ASSERT_EQ(Board.Vram[Y * 800 + X], Expected) << "(" << X << ", " << Y << ")";
    }
  }
  EXPECT_TRUE(Printed("pVGAModeInfo->bpp=8,\n"));
  EXPECT_FALSE(Printed("ShowBitmap finished, Status=1,\n"));
  // The VGA default palette, all 256 entries.
  EXPECT_EQ(Board.DacEntriesWritten, 256);
  const std::pair<int, std::array<uint8_t, 3>> Entries[] = {
      {0, {0, 0, 0}},     {6, {42, 21, 0}},    {15, {63, 63, 63}}, {16, {0, 0, 0}},
      {31, {63, 63, 63}}, {32, {0, 0, 63}},    {40, {63, 0, 0}},   {104, {0, 0, 28}},
      {176, {0, 0, 16}},  {247, {11, 12, 16}}, {248, {0, 0, 0}},   {255, {0, 0, 0}}};
  for (const auto& [Index, Rgb] : Entries) {
    EXPECT_EQ(Board.Dac[Index], Rgb) << "DAC entry " << Index;
  }
  EXPECT_EQ(Board.Crtc[0x13], 100); // 800 bytes a line
  EXPECT_EQ(Board.Crtc[0x8C], 0x10);
  EXPECT_EQ(Board.Gr[0x05], 0x40);
}

TEST_F(VideoTest, TextModeSplash) {
  EarlyVideoContext C = FoundContext();
  Board.SegmentsBC.assign(Board.SegmentsBC.size(), 0x5A);
  ASSERT_TRUE(SetModeByName(&C, "mode3+"));

  EXPECT_EQ(Board.TextRow(0, 0, 34), kWait + std::string(1, '\0'));
  EXPECT_EQ(Board.TextRow(0, 34, 4), "10%" + std::string(1, '\0'));
  EXPECT_EQ(Board.TextRow(1, 0, 35), kVersion + std::string(1, '\0'));
  for (uint32_t Cell = 0; Cell < 2000; Cell++) {
    const uint8_t Attribute = Board.SegmentsBC[0x8000 + Cell * 2 + 1];
    const bool Written = (Cell < 33) || (Cell >= 34 && Cell < 37) || (Cell >= 80 && Cell < 114);
    ASSERT_EQ(Attribute, Written ? 0x07 : 0x00) << "cell " << Cell;
  }
  EXPECT_EQ(Board.Crtc[0x0A], 0x20) << "cursor on";
  // The font went to plane 2 at a 32-byte stride; the text mapping is back.
  for (uint32_t Byte = 0; Byte < 256 * 16; Byte++) {
    ASSERT_EQ(Board.Vram[Byte / 16 * 32 + Byte % 16], Font8x16[Byte]) << "glyph byte " << Byte;
  }
  EXPECT_EQ((std::array<uint8_t, 3>{Board.Gr[0x04], Board.Gr[0x05], Board.Gr[0x06]}),
            (std::array<uint8_t, 3>{0x00, 0x10, 0x0E}));
  EXPECT_EQ((std::array<uint8_t, 2>{Board.Seq[0x02], Board.Seq[0x04]}),
            (std::array<uint8_t, 2>{0x03, 0x03}));
  // The EGA set; no timing or clock programming, no mode description.
  EXPECT_EQ(Board.DacEntriesWritten, 64);
  EXPECT_EQ(Board.Dac[0x3F], (std::array<uint8_t, 3>{63, 63, 63}));
  EXPECT_EQ(Board.Dac[0x14], (std::array<uint8_t, 3>{42, 21, 0}));
  EXPECT_EQ(Board.Crtc[0x00], 0x5F);
  EXPECT_EQ(Board.Crtc[0xC0], 0x00);
  EXPECT_EQ(Board.Crtc[0x8C], 0x00);
  EXPECT_EQ(Board.Misc, 0x67);
  EXPECT_EQ(Board.WindowWrites, 256U * 16U) << "only the font went through the A segment";
}

TEST_F(VideoTest, GlyphCells) {
  EarlyVideoContext C = FoundContext();
  VGAModeInfo Mode{};
  ASSERT_TRUE(FindMode("640x480x16", &Mode));
  SetBank(&C, 0);
  Board.Vram.assign(Board.Vram.size(), 0x5A);
  const FontDesc Desc = {Font8x16, 8, 16, 1, 1, 0xFFFFFFFFU, 0};
  // Code 0 is an all-background cell; 0xDB (full block) all foreground; 0xC9 a box corner.
  DrawGlyph(&C, &Desc, 0, 0x00, &Mode);
  DrawGlyph(&C, &Desc, 16, 0xDB, &Mode);
  DrawGlyph(&C, &Desc, 32, 0xC9, &Mode);
  for (uint32_t Row = 0; Row < 16; Row++) {
    for (uint32_t Column = 0; Column < 24; Column++) {
      const size_t O = (Row * 640 + Column) * 2;
      const uint16_t Pixel = static_cast<uint16_t>(Board.Vram[O] | Board.Vram[O + 1] << 8);
      const uint8_t Character = Column < 8 ? 0x00 : Column < 16 ? 0xDB : 0xC9;
      const bool Lit = Character == 0xDB || (Character == 0xC9 && GlyphBit(0xC9, Row, Column % 8));
      ASSERT_EQ(Pixel, Lit ? 0xFFFF : 0x0000) << "(" << Column << ", " << Row << ")";
    }
  }
}

struct ModeCase {
  const char* Name;
  bool Found;
  uint32_t Width = 0, Height = 0, Bpp = 0;
  const StdRegTable* Std = nullptr;
  const TimingEntry* Timing = nullptr;
};

TEST(FindModeTable, NamesAndTheirRegisterSets) {
  const ModeCase Cases[] = {
      {"800x600x32", true, 800, 600, 32, &StdRegs32, Timing800},
      {"mode3+", true, 720, 400, 1, &StdRegsText, Timing640},
      {"1280x1024x16", true, 1280, 1024, 16, &StdRegs16, Timing1280}, // fills the name field
      {"1600x1200x32", true, 1600, 1200, 32, &StdRegs32, Timing1600},
      {"1024x768x8", true, 1024, 768, 8, &StdRegs8, Timing1024},
      {"1280x1024x32x", false},
      {"1280x1024x1", false},
      {"800x600", false},
      {"end", false},
      {"", false},
  };
  for (const ModeCase& Case : Cases) {
    VGAModeInfo Mode{};
    ASSERT_EQ(FindMode(Case.Name, &Mode), Case.Found) << Case.Name;
    if (Case.Found) {
      EXPECT_EQ((std::array<uint32_t, 3>{Mode.Width, Mode.Height, Mode.bpp}),
                (std::array<uint32_t, 3>{Case.Width, Case.Height, Case.Bpp}))
          << Case.Name;
      EXPECT_EQ(Mode.StdTable, Case.Std) << Case.Name;
      EXPECT_EQ(Mode.Timing, Case.Timing) << Case.Name;
    }
  }
}

TEST_F(VideoTest, TwentyFourBitDepthTakesNoColourIndex) {
  EarlyVideoContext C = FoundContext(0x1F);
  VGAModeInfo Mode{800, 600, 24, 0, &StdRegs32, Timing800};
  Board.Crtc[0xA0] = 0xFF;
  SetExtRegs(&C, &Mode);
  EXPECT_EQ(Board.Crtc[0xA0], 0x8F);
  EXPECT_EQ(Board.Crtc[0xA3], 0x80);
  EXPECT_EQ(Board.Crtc[0x8C], 0x00);
  EXPECT_EQ(Board.Crtc[0xA7], 0x3F); // the older generation's values
  EXPECT_EQ(Board.Crtc[0xA6], 0x2F);
}

// Only the text mode and 8 bits per pixel load the DAC; the direct-colour depths leave it alone.
TEST_F(VideoTest, PaletteLoadsOnlyForTextAndEightBits) {
  const struct {
    uint32_t Bpp;
    int Entries;
  } Cases[] = {{1, 64}, {8, 256}, {15, 0}, {16, 0}, {24, 0}, {32, 0}};
  for (const auto& Case : Cases) {
    Board.DacEntriesWritten = 0;
    const VGAModeInfo Mode{800, 600, Case.Bpp, 0, &StdRegs32, Timing800};
    LoadPalette(&Mode);
    EXPECT_EQ(Board.DacEntriesWritten, Case.Entries) << Case.Bpp << " bits per pixel";
  }
}

} // namespace
