// Display controller set-up before any mode set: unlocking the extended CRTC registers and
// loading their defaults, the system-control settings, the memory facts, and the access to the
// controller-internal registers through the register window.
#include "common/hw_access.h"
#include "early_video/early_video.h"

namespace {

constexpr UINT16 kVgaEnablePort = 0x3C3;
constexpr UINT16 kMiscOutputWrite = 0x3C2;
// Written to extended CRTC index 0x80 before the other extended registers are touched.
constexpr UINT8 kExtendedUnlock = 0x5B;

// Extended defaults as (index, value) pairs; an index of 0xFF ends a list.
constexpr UINT8 kExtendedDefaultsOld[] = {0xA0, 0x0F, 0xA1, 0x04, 0xA2, 0x1C,
                                          0xB6, 0x04, 0xB7, 0x00, 0xFF};
// The two lists differ only in the values for 0xA2 and 0xB6; this one is used from revision 0x20
// up.
constexpr UINT8 kExtendedDefaultsNew[] = {0xA0, 0x0F, 0xA1, 0x04, 0xA2, 0x1F,
                                          0xB6, 0x24, 0xB7, 0x00, 0xFF};

// Register window: page register, page enable, and the data window of the selected 64 KB page.
constexpr UINT32 kWindowPage = 0xF004;
constexpr UINT32 kWindowEnable = 0xF000;
// The low 16 bits of an address pick the word inside the selected page.
constexpr UINT32 kWindowData = 0x10000;

// Read and write each select the page again, so callers need no page set-up beforehand.
VOID AhbOr(UINT32 Base, UINT32 Address, UINT32 Bits) {
  WriteAhb(Base, Address, ReadAhb(Base, Address) | Bits);
}
VOID AhbAnd(UINT32 Base, UINT32 Address, UINT32 Mask) {
  WriteAhb(Base, Address, ReadAhb(Base, Address) & Mask);
}

VOID UnlockAndLoadDefaults(const EarlyVideoContext* Context) {
  // Both ports are written only when bit 0 reads clear, so a controller that is already enabled
  // keeps its misc output setting.
  if ((IoRead8(kVgaEnablePort) & 1) == 0) {
    IoWrite8(kVgaEnablePort, 0x01);
    IoWrite8(kMiscOutputWrite, 0xE3);
  }
  // The unlock write comes before the zeroing of 0x81 to 0x9D and the default pairs.
  WriteIndexed(kCrtcIndex, 0x80, kExtendedUnlock);
  for (UINT8 Index = 0x81; Index <= 0x9D; Index++) {
    WriteIndexed(kCrtcIndex, Index, 0);
  }
  const UINT8* Pairs = Context->Revision >= 0x20 ? kExtendedDefaultsNew : kExtendedDefaultsOld;
  // With the newer list this makes five writes: A0=0F, A1=04, A2=1F, B6=24, B7=00.
  for (; Pairs[0] != 0xFF; Pairs += 2) {
    WriteIndexed(kCrtcIndex, Pairs[0], Pairs[1]);
  }
}

// Skipped when CRD0 bit 7 says the BMC's own firmware has already set the controller up.
VOID SetUpSystemControl(const EarlyVideoContext* Context) {
  if ((ReadIndexed(kCrtcIndex, 0xD0) & 0x80) != 0) {
    return;
  }
  const UINT32 Base = Context->MmioRegBase2;
  // The unlock key goes to the system-control base before any of the writes below.
  WriteAhb(Base, kScBase, kScUnlockKey);
  // Below 0x20 two registers get bits set and the function stops; from 0x20 up, shared changes are
  // followed by a split at 0x30.
  if (Context->Revision < 0x20) {
    AhbOr(Base, 0x1E6E2078, 0x3);
    AhbOr(Base, 0x1E6E2074, 0x00C10000);
    return;
  }
  AhbAnd(Base, 0x1E6E2004, ~0x4U);
  // Clears bits 8 and 9 and sets bits 10 and 11 in one write.
  WriteAhb(Base, 0x1E6E2008, (ReadAhb(Base, 0x1E6E2008) & ~0x300U) | 0xC00);
  if (Context->Revision < 0x30) {
    AhbOr(Base, 0x1E6E2084, 0xFF3A0000);
    AhbOr(Base, 0x1E6E2088, 0x000FFFFF);
    AhbOr(Base, 0x1E6E2090, 0x20);
    // Clears bits 16 to 18, where the later branch clears only bit 18.
    AhbAnd(Base, 0x1E6E202C, 0xFFF8FFFF);
  } else {
    AhbOr(Base, 0x1E6E2088, 0x30000000);
    AhbOr(Base, 0x1E6E208C, 0xCF);
    AhbOr(Base, 0x1E6E20A4, 0xFFFF0000);
    AhbOr(Base, 0x1E6E20A8, 0xF);
    AhbOr(Base, 0x1E6E2094, 0x2);
    AhbAnd(Base, 0x1E6E202C, 0xFFFBFFFF);
  }
}

} // namespace

// The data port is always the index port plus one.
UINT8 ReadIndexed(UINT16 IndexPort, UINT8 Index) {
  IoWrite8(IndexPort, Index);
  return IoRead8(static_cast<UINT16>(IndexPort + 1));
}

VOID WriteIndexed(UINT16 IndexPort, UINT8 Index, UINT8 Value) {
  IoWrite8(IndexPort, Index);
  IoWrite8(static_cast<UINT16>(IndexPort + 1), Value);
}

// Like WriteIndexed, but the data port is read once between the index and the write.
VOID WriteIndexedReadFirst(UINT16 IndexPort, UINT8 Index, UINT8 Value) {
  IoWrite8(IndexPort, Index);
  (void)IoRead8(static_cast<UINT16>(IndexPort + 1));
  IoWrite8(static_cast<UINT16>(IndexPort + 1), Value);
}

// For example, current 0x3C with KeepMask 0xF0 and SetBits 0x05 becomes 0x35.
VOID ModifyIndexed(UINT16 IndexPort, UINT8 Index, UINT8 KeepMask, UINT8 SetBits) {
  IoWrite8(IndexPort, Index);
  const UINT8 Value = IoRead8(static_cast<UINT16>(IndexPort + 1));
  IoWrite8(static_cast<UINT16>(IndexPort + 1), static_cast<UINT8>((Value & KeepMask) | SetBits));
}

UINT32 ReadAhb(UINT32 RegisterBase, UINT32 Address) {
  // Address 0x1E6E2078 selects page 0x1E6E0000 and reads at RegisterBase + 0x10000 + 0x2078.
  MmioWrite32(RegisterBase + kWindowPage, Address & 0xFFFF0000U);
  MmioWrite32(RegisterBase + kWindowEnable, 1);
  return MmioRead32(RegisterBase + kWindowData + (Address & 0xFFFF));
}

VOID WriteAhb(UINT32 RegisterBase, UINT32 Address, UINT32 Value) {
  MmioWrite32(RegisterBase + kWindowPage, Address & 0xFFFF0000U);
  MmioWrite32(RegisterBase + kWindowEnable, 1);
  MmioWrite32(RegisterBase + kWindowData + (Address & 0xFFFF), Value);
}

// Steps run in the order unlock, memory post, system control, each under its own flag. A failing
// memory post does not stop system control, and its status is what gets returned. Flags of 0 do
// nothing and return EFI_SUCCESS.
EFI_STATUS InitDisplayController(EarlyVideoContext* Context, UINT32 Flags) {
  if ((Flags & kInitUnlock) != 0) {
    UnlockAndLoadDefaults(Context);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if ((Flags & kInitMemoryPost) != 0) {
    Status = RunMemoryPost(Context);
  }
  if ((Flags & kInitSystemControl) != 0) {
    SetUpSystemControl(Context);
  }
  return Status;
}

VOID DetectMemoryFacts(EarlyVideoContext* Context) {
  // The low two bits of CRTC 0xAA give 8, 16, 32 or 64.
  Context->VramSize = 8U << (ReadIndexed(kCrtcIndex, 0xAA) & 0x3);
  if (Context->Revision >= 0x20) {
    Context->MemoryType = 1;
    Context->MemoryClock = 396;
    Context->MemoryBusWidth = 16;
  } else if (Context->Revision >= 0x10) {
    Context->MemoryType = 1;
    // A value of 2 in bits 8 and 9 selects 200 and 16; any other value selects 266 and 32.
    const BOOLEAN Narrow = ((ReadAhb(Context->MmioRegBase2, 0x1E6E207C) >> 8) & 0x3) == 2;
    Context->MemoryClock = Narrow ? 200 : 266;
    Context->MemoryBusWidth = Narrow ? 16 : 32;
  } else {
    Context->MemoryType = 2;
    Context->MemoryClock = 166;
    Context->MemoryBusWidth = 32;
  }
}
