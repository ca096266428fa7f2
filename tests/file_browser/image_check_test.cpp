// The image check on crafted headers: every offset it reads is checked against the file size.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "file_browser/file_browser.h"
#include "tests/file_browser/pe_fixture.h"

namespace {

TEST(ImageCheck, HeadersDecideAndShortFilesAreNotSupported) {
  struct Case {
    const char* What;
    std::vector<uint8_t> File;
    BOOLEAN Ebc;
    IMAGE_CHECK_RESULT Expected;
  };
  // Truncates a copy of the file to Size bytes.
  auto Cut = [](std::vector<uint8_t> File, size_t Size) {
    File.resize(Size);
    return File;
  };
  auto WithPeOffset = [](std::vector<uint8_t> File, uint32_t Offset) {
    // Writes e_lfanew in the host's byte order, which on a little-endian host is the file's order.
    std::memcpy(File.data() + 0x3C, &Offset, 4);
    return File;
  };
  const auto App = pe::Image(0x8664, 0x20B, 10);
  const Case Cases[] = {
      {"x64 application", App, FALSE, ImageSupported},
      {"PE32 application", pe::Image(0x8664, 0x10B, 10), FALSE, ImageTypeNotSupported},
      {"boot-service driver", pe::Image(0x8664, 0x20B, 11), FALSE, ImageTypeNotSupported},
      {"ARM64 application", pe::Image(0xAA64, 0x20B, 10), TRUE, ImageMachineNotSupported},
      {"EBC without interpreter", pe::Image(0x0EBC, 0x20B, 10), FALSE, ImageMachineNotSupported},
      {"EBC with interpreter", pe::Image(0x0EBC, 0x20B, 10), TRUE, ImageSupported},
      {"no MZ", {'P', 'K', 3, 4}, FALSE, ImageNotPe},
      {"MZ alone", {'M', 'Z'}, FALSE, ImageTypeNotSupported},
      {"cut before e_lfanew ends", Cut(App, 0x3F), FALSE, ImageTypeNotSupported},
      {"e_lfanew past the end", WithPeOffset(App, 0xFFFFFFF0), FALSE, ImageTypeNotSupported},
      {"e_lfanew at the last byte", WithPeOffset(App, 0x1FF), FALSE, ImageTypeNotSupported},
      {"no PE signature there", WithPeOffset(App, 0x40), FALSE, ImageNotPe},
      {"cut inside the optional header", Cut(App, pe::kPeOffset + 24 + 68 + 1), FALSE,
       ImageTypeNotSupported},
      {"cut right after the subsystem", Cut(App, pe::kPeOffset + 24 + 70), FALSE, ImageSupported},
  };
  for (const Case& C : Cases) {
    // An exact-size copy, so a read past the end is a read past an allocation.
    std::vector<uint8_t> Exact(C.File);
    EXPECT_EQ(CheckImageType(Exact.data(), Exact.size(), C.Ebc), C.Expected) << C.What;
  }
}

} // namespace
