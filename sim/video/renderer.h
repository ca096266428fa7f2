// What the display controller puts on the screen, computed from its registers and video memory
// alone: size, depth, pitch and start from the CRTC and the extended registers, packed pixels
// from video memory, text through the font in plane 2, the attributes and the DAC. Whatever a
// program meant to set up, a wrong register shows here as a wrong picture.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/video/display_controller.h"

namespace sim {

struct Frame {
  unsigned Width = 0, Height = 0;
  std::vector<uint8_t> Rgb; // 3 bytes a pixel, rows from the top
  std::array<uint8_t, 3> Pixel(unsigned X, unsigned Y) const;
};

struct Screen {
  std::optional<Frame> Picture; // absent when the controller shows nothing decodable
  std::string Mode;             // "800x600, 32 bpp, pitch 3200 bytes" or "80x25 text, 9x16 cells"
  std::string Error;            // why there is no picture
};

Screen RenderScreen(const DisplayController& Display);

// PNG files, 8-bit RGB. Both throw std::runtime_error naming the file.
void WritePng(const Frame& Picture, const std::string& Path);
Frame ReadPng(const std::string& Path);

} // namespace sim
