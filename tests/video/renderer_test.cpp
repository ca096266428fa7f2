// The renderer reads the picture back from the controller's registers and memory only: small
// modes programmed here by hand through the ports, pixels written through the window.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/video/renderer.h"
#include "tests/video/video_rig.h"

using nlohmann::json;
using video_test::Rig;

namespace {

using Rgb = std::array<uint8_t, 3>;

// An extended packed-pixel mode: Width x Height at Bpp, pitch in bytes.
void ExtendedMode(Rig& R, unsigned Width, unsigned Height, uint8_t DepthCode, unsigned Pitch) {
  R.Out(0x3C2, 0x2F);
  R.Reg(0x3C4, 0x00, 0x03);
  R.Reg(0x3C4, 0x01, 0x01);
  R.Reg(0x3CE, 0x06, 0x05);
  R.Crtc(0x80, 0x5B);
  R.Crtc(0x11, 0x00);
  const unsigned Chars = Width / 8 - 1, Lines = Height - 1;
  R.Crtc(0x01, static_cast<uint8_t>(Chars));
  R.Crtc(0xAC, static_cast<uint8_t>(Chars >> 8 & 1) << 2);
  R.Crtc(0x12, static_cast<uint8_t>(Lines));
  R.Crtc(0x07, static_cast<uint8_t>((Lines >> 8 & 1) << 1 | (Lines >> 9 & 1) << 6));
  R.Crtc(0xAE, static_cast<uint8_t>((Lines >> 10 & 1) << 1));
  R.Crtc(0x13, static_cast<uint8_t>(Pitch / 8));
  R.Crtc(0xB0, static_cast<uint8_t>(Pitch / 8 >> 8));
  R.Crtc(0x17, 0xA3); // sync on
  R.Crtc(0xA0, 0x7F);
  R.Crtc(0xA3, static_cast<uint8_t>(0x80 | DepthCode));
  R.SetBank(0);
  R.In(0x3DA);
  R.Out(0x3C0, 0x20);
}

// Writes Bytes at linear frame-buffer offset Offset through the banked window.
void Poke(Rig& R, uint32_t Offset, uint64_t Value, uint8_t Width) {
  R.SetBank(Offset >> 16);
  R.M.MmioWrite(0xA0000 + (Offset & 0xFFFF), Width, Value);
}

sim::Frame Shown(const Rig& R) {
  const sim::Screen S = sim::RenderScreen(R.D());
  EXPECT_TRUE(S.Picture) << S.Error;
  return S.Picture ? *S.Picture : sim::Frame{};
}

TEST(Renderer, SizeDepthAndPitchComeFromTheRegisters) {
  struct Case {
    unsigned Width, Height;
    uint8_t DepthCode;
    const char* Mode;
  } Cases[] = {
      {800, 600, 0x08, "800x600, 32 bpp, pitch 3200 bytes"},    // CR07 bit 1
      {1024, 768, 0x04, "1024x768, 16 bpp, pitch 2048 bytes"},  // CR07 bit 6
      {1600, 1200, 0x01, "1600x1200, 8 bpp, pitch 1600 bytes"}, // CRAE bit 1
      {4096, 8, 0x08, "4096x8, 32 bpp, pitch 16384 bytes"},     // CRAC bit 2, CRB0
  };
  for (const Case& C : Cases) {
    Rig R(json{{"memory", "64M"}});
    R.OpenPath();
    const unsigned Bytes = C.DepthCode == 0x08 ? 4 : C.DepthCode == 0x04 ? 2 : 1;
    ExtendedMode(R, C.Width, C.Height, C.DepthCode, C.Width * Bytes);
    const sim::Screen S = sim::RenderScreen(R.D());
    EXPECT_EQ(S.Mode, C.Mode);
    ASSERT_TRUE(S.Picture) << S.Error;
    EXPECT_EQ(S.Picture->Width, C.Width);
    EXPECT_EQ(S.Picture->Height, C.Height);
  }
}

TEST(Renderer, PixelsFromVideoMemoryInEachDepth) {
  Rig R;
  R.OpenPath();
  // 32 bpp: blue, green, red, unused; a pixel beyond the first bank.
  ExtendedMode(R, 64, 300, 0x08, 256);
  Poke(R, 0, 0x00FF8040, 4);
  Poke(R, 299 * 256 + 63 * 4, 0x00102030, 4);
  sim::Frame F = Shown(R);
  EXPECT_EQ(F.Pixel(0, 0), (Rgb{0xFF, 0x80, 0x40}));
  EXPECT_EQ(F.Pixel(63, 299), (Rgb{0x10, 0x20, 0x30}));
  EXPECT_EQ(F.Pixel(1, 0), (Rgb{0, 0, 0}));

  // A wrong offset register shears the picture: line 1 now starts 128 bytes in.
  R.Crtc(0x13, 128 / 8);
  Poke(R, 128, 0x00FFFFFF, 4);
  EXPECT_EQ(Shown(R).Pixel(0, 1), (Rgb{0xFF, 0xFF, 0xFF}));

  // 16 bpp, 5-6-5.
  ExtendedMode(R, 64, 8, 0x04, 128);
  Poke(R, 2, 0xF800, 2);
  Poke(R, 4, 0x07E0, 2);
  F = Shown(R);
  EXPECT_EQ(F.Pixel(1, 0), (Rgb{0xFF, 0, 0}));
  EXPECT_EQ(F.Pixel(2, 0), (Rgb{0, 0xFF, 0}));

  // 8 bpp through the DAC (6-bit entries).
  ExtendedMode(R, 64, 8, 0x01, 64);
  R.Out(0x3C8, 15);
  for (uint8_t V : {63, 63, 63}) {
    R.Out(0x3C9, V);
  }
  Poke(R, 64 + 5, 15, 1);
  F = Shown(R);
  EXPECT_EQ(F.Pixel(5, 1), (Rgb{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(F.Pixel(6, 1), (Rgb{0, 0, 0})) << "entry 0 is black";
}

TEST(Renderer, TextThroughTheFontInPlaneTwo) {
  Rig R;
  R.OpenPath();
  R.Out(0x3C2, 0x67);
  R.Reg(0x3C4, 0x00, 0x03);
  R.Reg(0x3C4, 0x01, 0x00); // 9-dot cells
  R.Reg(0x3C4, 0x03, 0x00);
  R.Crtc(0x11, 0x00);
  R.Crtc(0x01, 79);
  R.Crtc(0x09, 0x4F); // 16 lines a cell
  R.Crtc(0x12, 0x8F);
  R.Crtc(0x07, 0x02); // 400 lines
  R.Crtc(0x13, 0x28);
  R.Crtc(0x17, 0xA3);
  R.Crtc(0x0A, 0x20); // cursor off
  // The font: plane 2, sequential, at 0xA0000, 32 bytes a glyph.
  R.Reg(0x3C4, 0x02, 0x04);
  R.Reg(0x3C4, 0x04, 0x07);
  R.Reg(0x3CE, 0x04, 0x02);
  R.Reg(0x3CE, 0x05, 0x00);
  R.Reg(0x3CE, 0x06, 0x04);
  for (unsigned Line = 0; Line < 16; Line++) {
    R.M.MmioWrite(0xA0000 + 'A' * 32 + Line, 1, Line == 3 ? 0x81 : 0x00);
    R.M.MmioWrite(0xA0000 + 0xC4 * 32 + Line, 1, Line == 7 ? 0xFF : 0x00);
  }
  // Text: odd/even at 0xB8000, character then attribute.
  R.Reg(0x3C4, 0x02, 0x03);
  R.Reg(0x3C4, 0x04, 0x03);
  R.Reg(0x3CE, 0x04, 0x00);
  R.Reg(0x3CE, 0x05, 0x10);
  R.Reg(0x3CE, 0x06, 0x0E);
  R.M.MmioWrite(0xB8000, 2, 0x1E00 | 'A');    // yellow on blue
  R.M.MmioWrite(0xB8000 + 2 * 81, 2, 0x07C4); // row 1, column 1: a line-drawing character
  // Attribute palette as the standard text set has it, and the DAC entries used.
  R.In(0x3DA);
  const uint8_t Palette[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                             0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  for (uint8_t I = 0; I < 16; I++) {
    R.Out(0x3C0, I);
    R.Out(0x3C0, Palette[I]);
  }
  R.Out(0x3C0, 0x10);
  R.Out(0x3C0, 0x0C); // line graphics, blink
  R.Out(0x3C0, 0x20);
  const struct {
    uint8_t Entry, Red, Green, Blue;
  } Dac[] = {{0x01, 0, 0, 42}, {0x07, 42, 42, 42}, {0x3E, 63, 63, 21}};
  for (const auto& E : Dac) {
    R.Out(0x3C8, E.Entry);
    R.Out(0x3C9, E.Red);
    R.Out(0x3C9, E.Green);
    R.Out(0x3C9, E.Blue);
  }

  const sim::Screen S = sim::RenderScreen(R.D());
  EXPECT_EQ(S.Mode, "80x25 text, 9x16 cells");
  ASSERT_TRUE(S.Picture) << S.Error;
  const sim::Frame& F = *S.Picture;
  ASSERT_EQ(F.Width, 720u);
  ASSERT_EQ(F.Height, 400u);
  const Rgb Yellow{255, 255, 85}, Blue{0, 0, 170}, Grey{170, 170, 170}, Black{0, 0, 0};
  EXPECT_EQ(F.Pixel(0, 3), Yellow);
  EXPECT_EQ(F.Pixel(7, 3), Yellow);
  EXPECT_EQ(F.Pixel(1, 3), Blue);
  EXPECT_EQ(F.Pixel(8, 3), Blue) << "the ninth dot of a letter is background";
  EXPECT_EQ(F.Pixel(0, 4), Blue);
  EXPECT_EQ(F.Pixel(9, 3), Black) << "an empty cell";
  EXPECT_EQ(F.Pixel(9 + 8, 16 + 7), Grey) << "the ninth dot of a line-drawing character";
  EXPECT_EQ(F.Pixel(9 + 8, 16 + 6), Black);

  // The cursor shows where the registers put it once it is switched on.
  R.Crtc(0x0A, 0x0E);
  R.Crtc(0x0B, 0x0F);
  EXPECT_EQ(sim::RenderScreen(R.D()).Picture->Pixel(1, 14), Yellow);
}

TEST(Renderer, NothingToShowIsABlackFrameOrAReason) {
  struct Case {
    const char* What;
    std::function<void(Rig&)> Change;
    bool Picture;
    const char* Says;
  } Cases[] = {
      {"screen off", [](Rig& R) { R.Reg(0x3C4, 0x01, 0x21); }, true, ", screen off"},
      {"palette with the CPU", [](Rig& R) { R.In(0x3DA), R.Out(0x3C0, 0x00); }, true,
       "display blanked"},
      {"sequencer reset", [](Rig& R) { R.Reg(0x3C4, 0x00, 0x01); }, false, "reset"},
      {"VGA disabled", [](Rig& R) { R.Out(0x3C3, 0x00); }, false, "0x3C3"},
      {"no sync", [](Rig& R) { R.Crtc(0x17, 0x23); }, false, "CR17"},
      {"no pixel format", [](Rig& R) { R.Crtc(0xA3, 0x83); }, false, "CRA3 = 0x83"},
      {"standard graphics", [](Rig& R) { R.Crtc(0xA0, 0x0F); }, false, "standard VGA graphics"},
  };
  for (const Case& C : Cases) {
    Rig R;
    R.OpenPath();
    ExtendedMode(R, 64, 8, 0x08, 256);
    Poke(R, 0, 0x00FFFFFF, 4);
    C.Change(R);
    const sim::Screen S = sim::RenderScreen(R.D());
    EXPECT_EQ(S.Picture.has_value(), C.Picture) << C.What;
    EXPECT_NE((S.Picture ? S.Mode : S.Error).find(C.Says), std::string::npos)
        << C.What << ": " << S.Mode << S.Error;
    if (S.Picture) {
      EXPECT_EQ(S.Picture->Pixel(0, 0), (Rgb{0, 0, 0})) << C.What;
    }
  }
  // A controller nobody programmed since power-on.
  Rig Fresh;
  EXPECT_NE(sim::RenderScreen(Fresh.D()).Error.find("not programmed"), std::string::npos);
}

TEST(Renderer, PngRoundTrip) {
  sim::Frame F;
  F.Width = 3;
  F.Height = 2;
  F.Rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const std::string Path =
      (std::filesystem::temp_directory_path() / "vyr_renderer_test.png").string();
  sim::WritePng(F, Path);
  const sim::Frame Back = sim::ReadPng(Path);
  std::filesystem::remove(Path);
  EXPECT_EQ(Back.Width, 3u);
  EXPECT_EQ(Back.Height, 2u);
  EXPECT_EQ(Back.Rgb, F.Rgb);
  EXPECT_THROW(sim::ReadPng(Path), std::runtime_error);
}

} // namespace
