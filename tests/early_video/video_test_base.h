// Every early-video test runs module code against the fake board, with PEI services whose
// debug-print PPI keeps the printed lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "early_video/early_video.h"
#include "tests/early_video/fake_video_board.h"

class VideoTest : public ::testing::Test {
protected:
  void SetUp() override { HostSetHwHooks(Board.Hooks()); }
  void TearDown() override { HostSetHwHooks(nullptr); }

  bool Printed(const std::string& Line) const {
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
  }
  EFI_STATUS RunEntry() { return _ModuleEntryPoint(nullptr, &Pei.Pointer); }

  // A context as the bring-up leaves it for the controller on the default path.
  EarlyVideoContext FoundContext(UINT8 Revision = 0x30) {
    EarlyVideoContext C{};
    C.Path = VgaPath;
    C.PathLength = kVgaPathLength;
    C.EndBus = 0x31;
    C.Revision = Revision;
    C.SegmentA = 0xA0000;
    C.SegmentB = 0xB0000;
    C.SegmentC = 0xC0000;
    return C;
  }

  fake::VideoBoard Board;
  std::vector<std::string> Lines;
  fake::PeiWithDebug Pei{&Lines};
};
