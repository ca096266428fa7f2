/*
 * Turns the display controller's registers and video memory into an RGB frame, or into a reason
 * why there is none. RenderScreen checks, in order, that VGA is on, the sequencer is out of reset,
 * the CRTC is programmed and sends sync. It then hands a packed-pixel mode to Packed and an
 * alphanumeric mode to Text, and refuses planar or chain-4 graphics. Both renderers take their
 * size from the same display-end helpers, start from a black Blank frame and write each dot with
 * Put. Their colours pass through the DAC, and in text also through the attribute palette.
 * WritePng and ReadPng move a Frame to and from disk through libpng's simplified API.
 */
#include "sim/video/renderer.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <png.h>

namespace sim {

// Pixels are row-major at 3 bytes each, so in an 800-wide frame (2, 1) starts at byte (1 * 800 +
// 2) * 3 = 2406.
std::array<uint8_t, 3> Frame::Pixel(unsigned X, unsigned Y) const {
  const size_t At = (static_cast<size_t>(Y) * Width + X) * 3;
  return {Rgb[At], Rgb[At + 1], Rgb[At + 2]};
}

namespace {

// Either side above this makes the renderer report an error instead of allocating a frame.
constexpr unsigned kMaxSide = 4096;

// Display end in characters (CR01, bit 8 in CRAC bit 2) and in lines (CR12 with bit 8 in CR07
// bit 1, bit 9 in CR07 bit 6, bit 10 in CRAE bit 1).
unsigned HorizontalCharacters(const DisplayController& D) {
  // CR01 = 0x4F with CRAC bit 2 clear gives 80 characters; setting CRAC bit 2 adds 0x100 (0x04 <<
  // 6).
  return (D.Crtc(0x01) | (D.Crtc(0xAC) & 0x04U) << 6) + 1;
}
unsigned VerticalLines(const DisplayController& D) {
  // CR12 = 0xDF with CR07 bit 1 set gives 0x1DF + 1 = 480 lines.
  return (D.Crtc(0x12) | (D.Crtc(0x07) & 0x02U) << 7 | (D.Crtc(0x07) & 0x40U) << 3 |
          (D.Crtc(0xAE) & 0x02U) << 9) +
         1;
}

// The pixel mask is applied before the lookup, and each 6-bit DAC component is scaled to 8 bits:
// 63 becomes 255 and 32 becomes 129.
std::array<uint8_t, 3> DacColour(const DisplayController& D, uint8_t Index) {
  const auto Entry = D.Dac(static_cast<uint8_t>(Index & D.PixelMask()));
  return {static_cast<uint8_t>(Entry[0] * 255 / 63), static_cast<uint8_t>(Entry[1] * 255 / 63),
          static_cast<uint8_t>(Entry[2] * 255 / 63)};
}

// A 4-bit attribute colour through the attribute palette and colour select to the DAC.
std::array<uint8_t, 3> AttributeColour(const DisplayController& D, unsigned Colour) {
  // The palette entry supplies 6 bits. Colour select bits 3:2 always become index bits 7:6. When
  // AR10 bit 7 is set, select bits 1:0 replace palette bits 5:4.
  const uint8_t Palette = D.Attr(static_cast<uint8_t>(Colour & 0x0F)) & 0x3F;
  const uint8_t Select = D.Attr(0x14);
  uint8_t Index = static_cast<uint8_t>((Select & 0x0C) << 4);
  if ((D.Attr(0x10) & 0x80) != 0) {
    Index |= static_cast<uint8_t>((Select & 0x03) << 4 | (Palette & 0x0F));
  } else {
    Index |= Palette;
  }
  return DacColour(D, Index);
}

Frame Blank(unsigned Width, unsigned Height) {
  Frame F;
  F.Width = Width;
  F.Height = Height;
  F.Rgb.assign(static_cast<size_t>(Width) * Height * 3, 0);
  return F;
}

void Put(Frame& F, unsigned X, unsigned Y, const std::array<uint8_t, 3>& C) {
  const size_t At = (static_cast<size_t>(Y) * F.Width + X) * 3;
  F.Rgb[At] = C[0];
  F.Rgb[At + 1] = C[1];
  F.Rgb[At + 2] = C[2];
}

// The text goes into a 96-byte buffer, so snprintf truncates anything longer; arguments the format
// does not name are ignored.
std::string Describe(const char* Format, unsigned A, unsigned B, unsigned C, unsigned E) {
  char T[96];
  std::snprintf(T, sizeof(T), Format, A, B, C, E);
  return T;
}

// CRA3's low nibble picks the depth. Width is the character count times 8. Pitch is CR13 with CRB0
// bits 5:0 above it, in 8-byte units, and the start address is CRAF:CR0C:CR0D in 8-byte units. For
// 800x600 at 32 bpp, a pitch of 3200 needs 400 = 0x190: CRB0 = 0x01, CR13 = 0x90.
Screen Packed(const DisplayController& D, bool Blanked) {
  Screen S;
  unsigned Bpp = 0;
  switch (D.Crtc(0xA3) & 0x0F) {
  case 0x1:
    Bpp = 8;
    break;
  case 0x2:
    Bpp = 15;
    break;
  case 0x4:
    Bpp = 16;
    break;
  case 0x8:
    Bpp = 32;
    break;
  default:
    S.Error = Describe("extended mode with CRA3 = 0x%02X, which names no pixel format",
                       D.Crtc(0xA3), 0, 0, 0);
    return S;
  }
  const unsigned Width = HorizontalCharacters(D) * 8, Height = VerticalLines(D);
  const unsigned Pitch = ((D.Crtc(0xB0) & 0x3FU) << 8 | D.Crtc(0x13)) * 8;
  const uint64_t Start =
      (static_cast<uint64_t>(D.Crtc(0xAF)) << 16 | D.Crtc(0x0C) << 8 | D.Crtc(0x0D)) * 8;
  S.Mode = Describe("%ux%u, %u bpp, pitch %u bytes", Width, Height, Bpp, Pitch);
  if (Width > kMaxSide || Height > kMaxSide) {
    S.Error = S.Mode + ": larger than any screen";
    return S;
  }
  Frame F = Blank(Width, Height);
  if (!Blanked) {
    const std::vector<uint8_t>& Vram = D.Vram();
    // Addresses past the end of video memory are folded back by masking with the size minus one
    // rather than going out of range.
    const uint64_t Wrap = Vram.size() - 1;
    const unsigned Bytes = (Bpp + 7) / 8;
    for (unsigned Y = 0; Y < Height; Y++) {
      for (unsigned X = 0; X < Width; X++) {
        const uint64_t At = Start + static_cast<uint64_t>(Y) * Pitch + X * Bytes;
        const auto Byte = [&](unsigned I) { return Vram[(At + I) & Wrap]; };
        std::array<uint8_t, 3> C{};
        if (Bpp == 8) {
          C = DacColour(D, Byte(0));
        } else if (Bpp == 32) {
          // 32 bpp stores blue, green, red, then an unused byte.
          C = {Byte(2), Byte(1), Byte(0)};
        } else {
          // At 16 bpp the layout is 5:6:5 and at 15 bpp it is 5:5:5. For example V = 0xF800 at 16
          // bpp gives R = 31, so pure red at 255.
          const unsigned V = Byte(0) | Byte(1) << 8;
          const unsigned GreenBits = Bpp == 16 ? 6 : 5;
          const unsigned R = (V >> (GreenBits + 5)) & 0x1F, G = (V >> 5) & ((1U << GreenBits) - 1),
                         B = V & 0x1F;
          C = {static_cast<uint8_t>(R * 255 / 31),
               static_cast<uint8_t>(G * 255 / ((1U << GreenBits) - 1)),
               static_cast<uint8_t>(B * 255 / 31)};
        }
        Put(F, X, Y, C);
      }
    }
  }
  S.Picture = std::move(F);
  return S;
}

// Offset in plane 2 of character map Map (0..7), as SR03 selects them.
uint32_t FontMapOffset(unsigned Map) {
  // Maps 0-3 lie 16 KB apart, and maps 4-7 fill the 8 KB gaps between them.
  static constexpr uint32_t Offsets[8] = {0x0000, 0x4000, 0x8000, 0xC000,
                                          0x2000, 0x6000, 0xA000, 0xE000};
  return Offsets[Map & 7];
}

// The cell is 8 dots wide when SR01 bit 0 is set and 9 otherwise, and CR09 bits 4:0 plus one give
// its height. Rows are the display lines divided by the cell height, rounded down. For example 400
// lines with CR09 = 0x0F give 25 rows.
Screen Text(const DisplayController& D, bool Blanked) {
  Screen S;
  const unsigned Columns = HorizontalCharacters(D);
  const unsigned CellWidth = (D.Seq(0x01) & 0x01) != 0 ? 8 : 9;
  const unsigned CellHeight = (D.Crtc(0x09) & 0x1FU) + 1;
  const unsigned Rows = VerticalLines(D) / CellHeight;
  const unsigned Stride = D.Crtc(0x13) * 2U; // cells from one row to the next (word mode)
  const unsigned Start = D.Crtc(0x0C) << 8 | D.Crtc(0x0D);
  S.Mode = Describe("%ux%u text, %ux%u cells", Columns, Rows, CellWidth, CellHeight);
  if (Columns * CellWidth > kMaxSide || Rows * CellHeight > kMaxSide || Rows == 0) {
    S.Error = S.Mode + ": no screen of that size";
    return S;
  }
  Frame F = Blank(Columns * CellWidth, Rows * CellHeight);
  const uint8_t Sr03 = D.Seq(0x03);
  // Map A comes from SR03 bits 3:2 with bit 5 as its high bit, and map B from bits 1:0 with bit 4.
  // Attribute bit 3 picks map A.
  const uint32_t MapA = FontMapOffset((Sr03 >> 2 & 3) | (Sr03 >> 3 & 4));
  const uint32_t MapB = FontMapOffset((Sr03 & 3) | (Sr03 >> 2 & 4));
  const uint8_t Mode = D.Attr(0x10);
  // The cursor shows when CR0A bit 5 is clear. It covers the lines from CR0A bits 4:0 to CR0B bits
  // 4:0 of the cell whose index equals CR0E:CR0F.
  const bool Cursor = (D.Crtc(0x0A) & 0x20) == 0;
  const unsigned CursorCell = D.Crtc(0x0E) << 8 | D.Crtc(0x0F);
  // A blanked screen skips every cell and keeps the black frame at the programmed size.
  for (unsigned Row = 0; Row < Rows && !Blanked; Row++) {
    for (unsigned Column = 0; Column < Columns; Column++) {
      const unsigned Cell = Start + Row * Stride + Column;
      // Each cell is a word: the character at an even offset in plane 0, and its attribute at the
      // same offset in plane 1.
      const uint8_t Char = D.PlaneByte(0, Cell * 2), Attribute = D.PlaneByte(1, Cell * 2);
      // Glyphs take 32 bytes each in plane 2, whatever the cell height.
      const uint32_t Glyph = ((Attribute & 0x08) != 0 ? MapA : MapB) + Char * 32U;
      const auto Fg = AttributeColour(D, Attribute & 0x0F);
      // With AR10 bit 3 set, attribute bit 7 is left out of the background, so only eight
      // background colours remain.
      const auto Bg = AttributeColour(D, (Attribute >> 4) & ((Mode & 0x08) != 0 ? 0x7 : 0xF));
      for (unsigned Line = 0; Line < CellHeight; Line++) {
        const uint8_t Bits = D.PlaneByte(2, Glyph + Line);
        const bool CursorLine = Cursor && Cell == CursorCell && Line >= (D.Crtc(0x0A) & 0x1FU) &&
                                Line <= (D.Crtc(0x0B) & 0x1FU);
        for (unsigned Dot = 0; Dot < CellWidth; Dot++) {
          bool On;
          if (Dot < 8) {
            On = (Bits >> (7 - Dot) & 1) != 0;
          } else {
            // The ninth dot repeats the eighth for the line-drawing characters.
            On = (Mode & 0x04) != 0 && Char >= 0xC0 && Char <= 0xDF && (Bits & 1) != 0;
          }
          Put(F, Column * CellWidth + Dot, Row * CellHeight + Line, On || CursorLine ? Fg : Bg);
        }
      }
    }
  }
  S.Picture = std::move(F);
  return S;
}

} // namespace

// The checks run in this order, so the error names the first condition that fails.
Screen RenderScreen(const DisplayController& D) {
  Screen S;
  if (!D.VgaOn()) {
    S.Error = "the controller's VGA is disabled (port 0x3C3 bit 0 clear)";
    return S;
  }
  if ((D.Seq(0x00) & 0x03) != 0x03) {
    S.Error = "the sequencer is held in reset (SR00 bits 1:0 not both set)";
    return S;
  }
  if (D.Crtc(0x01) == 0 && D.Crtc(0x12) == 0) {
    S.Error = "the CRTC is not programmed (display end registers CR01 and CR12 are 0)";
    return S;
  }
  if ((D.Crtc(0x17) & 0x80) == 0) {
    S.Error = "the CRTC sends no sync (CR17 bit 7 clear): the monitor gets no signal";
    return S;
  }
  // Screen off (SR01 bit 5), or the palette handed to the CPU (attribute index bit 5 clear):
  // the monitor gets a black frame of the programmed size.
  const bool Blanked = (D.Seq(0x01) & 0x20) != 0 || (D.AttrIndex() & 0x20) == 0;
  // Packed-pixel mode wins over the standard bits. Text needs both GR06 bit 0 and AR10 bit 0
  // clear.
  if (D.PackedPixels()) {
    S = Packed(D, Blanked);
  } else if ((D.Gc(0x06) & 0x01) == 0 && (D.Attr(0x10) & 0x01) == 0) {
    S = Text(D, Blanked);
  } else {
    S.Error = "a standard VGA graphics mode (planar or chain-4), which this renderer does not show";
    return S;
  }
  // The note is added only when a frame was produced, so errors keep their own Mode text.
  if (Blanked && S.Picture) {
    S.Mode += (D.Seq(0x01) & 0x20) != 0 ? ", screen off" : ", display blanked by the palette";
  }
  return S;
}

// --- PNG files ---

namespace {
// The constructor throws when fopen fails, so the destructor only ever closes an open file.
struct PngFile {
  explicit PngFile(const std::string& Path, const char* Mode) : F(std::fopen(Path.c_str(), Mode)) {
    if (F == nullptr) {
      throw std::runtime_error("cannot open " + Path);
    }
  }
  ~PngFile() { std::fclose(F); }
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;
  std::FILE* F;
};
} // namespace

void WritePng(const Frame& Picture, const std::string& Path) {
  PngFile File(Path, "wb");
  // libpng's simplified API needs a zeroed png_image with its version set before use.
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  Image.width = Picture.Width;
  Image.height = Picture.Height;
  Image.format = PNG_FORMAT_RGB;
  // A row stride of 0 lets libpng work out the rows from the width and PNG_FORMAT_RGB.
  if (png_image_write_to_stdio(&Image, File.F, 0, Picture.Rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot write " + Path + ": " + Image.message);
  }
}

Frame ReadPng(const std::string& Path) {
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&Image, Path.c_str()) == 0) {
    throw std::runtime_error("cannot read " + Path + ": " + Image.message);
  }
  // Setting the format after begin_read asks libpng to convert whatever the file stores to 8-bit
  // RGB, and PNG_IMAGE_SIZE sizes the buffer for that format.
  Image.format = PNG_FORMAT_RGB;
  Frame F;
  F.Width = Image.width;
  F.Height = Image.height;
  F.Rgb.resize(PNG_IMAGE_SIZE(Image));
  if (png_image_finish_read(&Image, nullptr, F.Rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot read " + Path + ": " + Image.message);
  }
  return F;
}

} // namespace sim
