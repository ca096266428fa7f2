// libFuzzer target: any file through the browser's image check, with and without the byte-code
// interpreter. The file is copied into an allocation of exactly its size, so AddressSanitizer
// stops any read past it; the verdict is compared with one worked out here through bounds-checked
// reads (a header field that lies outside the file makes an MZ file "not supported").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "file_browser/file_browser.h"

namespace {

std::optional<uint32_t> Field(const std::vector<uint8_t>& File, uint64_t At, unsigned Bytes) {
  if (At + Bytes > File.size()) {
    return std::nullopt;
  }
  uint32_t Value = 0;
  for (unsigned I = 0; I < Bytes; I++) {
    Value |= static_cast<uint32_t>(File[At + I]) << (8 * I);
  }
  return Value;
}

IMAGE_CHECK_RESULT Expected(const std::vector<uint8_t>& File, bool Ebc) {
  if (Field(File, 0, 2) != 0x5A4DU) {
    return ImageNotPe;
  }
  const auto Pe = Field(File, 0x3C, 4);
  if (!Pe) {
    return ImageTypeNotSupported;
  }
  const auto Signature = Field(File, *Pe, 4);
  if (!Signature) {
    return ImageTypeNotSupported;
  }
  if (*Signature != 0x00004550U) {
    return ImageNotPe;
  }
  const auto Machine = Field(File, *Pe + 4, 2);
  const auto Magic = Field(File, *Pe + 24, 2);
  const auto Subsystem = Field(File, *Pe + 24 + 68, 2);
  if (!Machine || !Magic || !Subsystem || *Magic != 0x20B || *Subsystem != 10) {
    return ImageTypeNotSupported;
  }
  return *Machine == 0x8664 || (*Machine == 0xEBC && Ebc) ? ImageSupported
                                                          : ImageMachineNotSupported;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> File(Data, Data + Size);
  uint8_t* Exact = static_cast<uint8_t*>(std::malloc(Size == 0 ? 1 : Size));
  if (Size != 0) {
    std::memcpy(Exact, Data, Size);
  }
  for (const bool Ebc : {false, true}) {
    const IMAGE_CHECK_RESULT Got = CheckImageType(Exact, Size, Ebc ? TRUE : FALSE);
    if (Got != Expected(File, Ebc)) {
      std::fprintf(stderr, "image check fuzz: verdict %d, expected %d (size %zu, ebc %d)\n", Got,
                   Expected(File, Ebc), Size, Ebc);
      std::abort();
    }
  }
  std::free(Exact);
  return 0;
}
