// The check a file passes before LoadImage: an MZ file with PE headers must be a PE32+ EFI
// application for x64 (or for the byte-code interpreter, when it is installed).
#include "file_browser/file_browser.h"

// Header offsets: e_lfanew in the MZ header; from the PE signature, the machine, the optional
// header's magic and its subsystem field (at the same place in PE32 and PE32+).
constexpr UINT64 kPeOffsetField = 0x3C;
constexpr UINT64 kMachineAt = 4;
constexpr UINT64 kMagicAt = 4 + 20;
constexpr UINT64 kSubsystemAt = 4 + 20 + 68;

static UINT16 Read16(const UINT8* Buffer, UINT64 At) {
  return static_cast<UINT16>(Buffer[At] | (Buffer[At + 1] << 8));
}

static UINT32 Read32(const UINT8* Buffer, UINT64 At) {
  return static_cast<UINT32>(Read16(Buffer, At)) |
         (static_cast<UINT32>(Read16(Buffer, At + 2)) << 16);
}

IMAGE_CHECK_RESULT CheckImageType(const UINT8* Buffer, UINTN Size, BOOLEAN EbcPresent) {
  if (Buffer == nullptr || Size < 2 || Buffer[0] != 'M' || Buffer[1] != 'Z') {
    return ImageNotPe;
  }
  // An MZ file too short for the headers it announces cannot be the application it claims to
  // be. Offsets are 32-bit values from the file, so the sums are done in 64 bits.
  if (Size < kPeOffsetField + 4) {
    return ImageTypeNotSupported;
  }
  const UINT64 Pe = Read32(Buffer, kPeOffsetField);
  if (Pe + 4 > Size) {
    return ImageTypeNotSupported;
  }
  if (Buffer[Pe] != 'P' || Buffer[Pe + 1] != 'E' || Buffer[Pe + 2] != 0 || Buffer[Pe + 3] != 0) {
    return ImageNotPe;
  }
  if (Pe + kSubsystemAt + 2 > Size) {
    return ImageTypeNotSupported;
  }
  if (Read16(Buffer, Pe + kMagicAt) != IMAGE_MAGIC_PE32_PLUS ||
      Read16(Buffer, Pe + kSubsystemAt) != IMAGE_SUBSYSTEM_EFI_APPLICATION) {
    return ImageTypeNotSupported;
  }
  const UINT16 Machine = Read16(Buffer, Pe + kMachineAt);
  if (Machine == IMAGE_MACHINE_X64 || (Machine == IMAGE_MACHINE_EBC && EbcPresent)) {
    return ImageSupported;
  }
  return ImageMachineNotSupported;
}
