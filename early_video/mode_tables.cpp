// Constant data of the mode set: the PCI path, the mode table, the standard register sets, the
// first timing row of each width, the pixel clocks and the palettes.
#include "early_video/early_video.h"

// From the root port outward; the bus of each step is the secondary bus of the bridge before it.
const PciPathEntry VgaPath[kVgaPathLength] = {
    {0x00, 0x1C, 0x02}, // PCI Express root port on the root bus
    {0x30, 0x00, 0x00}, // PCI-to-PCI bridge in front of the controller
    {0x31, 0x00, 0x00}, // the display controller
};

const ModeTableEntry ModeTable[] = {
    {"mode3+", 720, 400, 1},
    {"640x480x8", 640, 480, 8},
    {"640x480x16", 640, 480, 16},
    {"640x480x32", 640, 480, 32},
    {"800x600x8", 800, 600, 8},
    {"800x600x16", 800, 600, 16},
    {"800x600x32", 800, 600, 32},
    {"1024x768x8", 1024, 768, 8},
    {"1024x768x16", 1024, 768, 16},
    {"1024x768x32", 1024, 768, 32},
    {{'1', '2', '8', '0', 'x', '1', '0', '2', '4', 'x', '8', 0}, 1280, 1024, 8},
    {{'1', '2', '8', '0', 'x', '1', '0', '2', '4', 'x', '1', '6'}, 1280, 1024, 16},
    {{'1', '2', '8', '0', 'x', '1', '0', '2', '4', 'x', '3', '2'}, 1280, 1024, 32},
    {{'1', '6', '0', '0', 'x', '1', '2', '0', '0', 'x', '8', 0}, 1600, 1200, 8},
    {{'1', '6', '0', '0', 'x', '1', '2', '0', '0', 'x', '1', '6'}, 1600, 1200, 16},
    {{'1', '6', '0', '0', 'x', '1', '2', '0', '0', 'x', '3', '2'}, 1600, 1200, 32},
    {"end", 0, 0, 0},
};

const StdRegTable StdRegsText = {
    0x67,
    {0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x52, 0x9E, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9E, 0x80, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39,
     0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
};

#define VYR_GRAPHICS_CRTC                                                                          \
  {                                                                                                \
    0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,      \
        0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x40, 0xE7, 0x04, 0xA3, 0xFF                                 \
  }
#define VYR_GRAPHICS_ATTR                                                                          \
  {                                                                                                \
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,      \
        0x0F, 0x01, 0x00, 0x00, 0x00                                                               \
  }

// The graphics sets differ only in GR05: 0x40 (256-colour shift) for 8 bits per pixel.
const StdRegTable StdRegs8 = {0x2F,
                              {0x01, 0x0F, 0x00, 0x0E},
                              VYR_GRAPHICS_CRTC,
                              VYR_GRAPHICS_ATTR,
                              {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF}};
const StdRegTable StdRegs16 = {0x2F,
                               {0x01, 0x0F, 0x00, 0x0E},
                               VYR_GRAPHICS_CRTC,
                               VYR_GRAPHICS_ATTR,
                               {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}};
const StdRegTable StdRegs32 = {0x2F,
                               {0x01, 0x0F, 0x00, 0x0E},
                               VYR_GRAPHICS_CRTC,
                               VYR_GRAPHICS_ATTR,
                               {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}};

// The mode set reads only the first (60 Hz) row of each width; the tables carry only that row.
//                          HT    HDE   HFP HSYNC VT    VDE   VFP VSYNC Dclk Flags Hz RateIdx Id
const TimingEntry Timing640[] = {{800, 640, 8, 96, 525, 480, 2, 2, 0, 0xF1, 60, 1, 46}};
const TimingEntry Timing800[] = {{1056, 800, 40, 128, 628, 600, 1, 4, 4, 0x01, 60, 2, 48}};
const TimingEntry Timing1024[] = {{1344, 1024, 24, 136, 806, 768, 3, 6, 8, 0xC1, 60, 1, 49}};
const TimingEntry Timing1280[] = {{1688, 1280, 48, 112, 1066, 1024, 1, 3, 12, 0x01, 60, 1, 50}};
const TimingEntry Timing1600[] = {{2160, 1600, 64, 192, 1250, 1200, 1, 3, 15, 0x01, 60, 1, 51}};

// Indexed by DclkIndex. Only the rows of the 60 Hz timings are carried; the others belong to
// refresh rates this module never sets and stay zero.
const DclkEntry DclkTable[16] = {
    {0x2C, 0xE7, 3}, {0, 0, 0}, {0, 0, 0},       {0, 0, 0},       {0xEE, 0x67, 1}, {0, 0, 0},
    {0, 0, 0},       {0, 0, 0}, {0x80, 0x64, 0}, {0, 0, 0},       {0, 0, 0},       {0, 0, 0},
    {0x8E, 0x62, 0}, {0, 0, 0}, {0, 0, 0},       {0x6A, 0x22, 0},
};

// The EGA 64-colour set: two bits per primary, 42 for the normal and 21 for the secondary bit.
static constexpr PaletteTable<64> MakeTextPalette() {
  PaletteTable<64> P{};
  for (UINT32 I = 0; I < 64; I++) {
    P.Rgb[I][0] = static_cast<UINT8>(42 * ((I >> 2) & 1) + 21 * ((I >> 5) & 1));
    P.Rgb[I][1] = static_cast<UINT8>(42 * ((I >> 1) & 1) + 21 * ((I >> 4) & 1));
    P.Rgb[I][2] = static_cast<UINT8>(42 * (I & 1) + 21 * ((I >> 3) & 1));
  }
  return P;
}

// The VGA default palette: 16 EGA colours, 16 grey levels, nine 24-entry colour rings (three
// intensities, each at three saturations) and 8 black entries.
static constexpr UINT8 kEga16[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                        {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                        {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
static constexpr UINT8 kGreys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
// The five levels a ring steps through, per intensity (63, 28, 16) and saturation.
static constexpr UINT8 kRingLevels[9][5] = {
    {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
    {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
    {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
// Hue steps of a ring from blue through magenta, red, yellow, green and cyan back towards blue:
// the level (0 to 4) of red, green and blue.
static constexpr UINT8 kRingSteps[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
static constexpr PaletteTable<256> MakeFullPalette() {
  PaletteTable<256> P{};
  for (UINT32 I = 0; I < 16; I++) {
    for (UINT32 C = 0; C < 3; C++) {
      P.Rgb[I][C] = kEga16[I][C];
      P.Rgb[16 + I][C] = kGreys[I];
    }
  }
  for (UINT32 Ring = 0; Ring < 9; Ring++) {
    for (UINT32 Step = 0; Step < 24; Step++) {
      for (UINT32 C = 0; C < 3; C++) {
        P.Rgb[32 + Ring * 24 + Step][C] = kRingLevels[Ring][kRingSteps[Step][C]];
      }
    }
  }
  return P; // entries 248 to 255 stay black
}

// Computed by the compiler: constant data in the image, no code runs for them.
constinit const PaletteTable<64> PaletteText = MakeTextPalette();
constinit const PaletteTable<256> Palette256 = MakeFullPalette();
