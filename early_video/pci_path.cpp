// The minimum PCI enumeration along the one fixed path to the display controller: bus numbers,
// BARs and bridge windows, legacy VGA forwarding, and finding the controller.
#include "common/hw_access.h"
#include "common/pei/pei_runtime.h"
#include "early_video/early_video.h"

namespace {

constexpr UINT32 kEcamBase = 0x80000000U;
constexpr UINT16 kConfigAddressPort = 0xCF8;
constexpr UINT16 kConfigDataPort = 0xCFC;

constexpr UINT8 kHeaderTypeMask = 0x7F; // bit 7 only says multi-function
constexpr UINT8 kHeaderDevice = 0;
constexpr UINT8 kHeaderBridge = 1;

constexpr UINT64 kOneMegabyteMask = 0xFFFFF;
constexpr UINT64 kFourKilobyteMask = 0xFFF;
constexpr UINT64 kFourGigabytes = 0x100000000ULL;

UINTN EntryAddress(const PciPathEntry& Entry, UINT32 Register) {
  return EcamAddress(Entry.Bus, Entry.Device, Entry.Function, Register);
}

UINT8 HeaderType(const PciPathEntry& Entry) {
  return MmioRead8(EntryAddress(Entry, 0x0E)) & kHeaderTypeMask;
}

VOID Or16(UINTN Address, UINT16 Bits) {
  MmioWrite16(Address, static_cast<UINT16>(MmioRead16(Address) | Bits));
}

// Gives one BAR its place at the cursor of its kind. The cursors are 64-bit so that a BAR that
// runs past the end of its window, even past 4 GB, is seen not to fit.
struct BarCursors {
  UINT64 Memory;
  UINT64 Io;
};

UINT32 PlaceBar(UINT32 SizingValue, BarCursors* Cursors) {
  const BOOLEAN IsIo = (SizingValue & 1) != 0;
  // Size minus one. An I/O BAR of a device that decodes 64 KB of I/O space may read its upper
  // 16 bits as zero; its size is in the low 16 bits.
  const UINT64 Mask = IsIo ? static_cast<UINT16>(~(SizingValue & 0xFFF0))
                           : static_cast<UINT32>(~(SizingValue & 0xFFFFFFF0U));
  UINT64* Cursor = IsIo ? &Cursors->Io : &Cursors->Memory;
  if ((*Cursor & Mask) != 0) {
    *Cursor = (*Cursor + Mask + 1) & ~Mask;
  }
  const UINT32 NewValue = (SizingValue & 0xF) | static_cast<UINT32>(*Cursor);
  *Cursor += Mask + 1;
  return NewValue;
}

VOID OpenBridgeWindows(const PciPathEntry& Bridge, const EarlyVideoContext* Context,
                       const BarCursors& Cursors) {
  if (Cursors.Memory > Context->MmioBase) {
    MmioWrite16(EntryAddress(Bridge, 0x20),
                static_cast<UINT16>((Context->MmioBase >> 16) & 0xFFF0));
    MmioWrite16(EntryAddress(Bridge, 0x22),
                static_cast<UINT16>(((Cursors.Memory - 1) >> 16) & 0xFFF0));
  } else {
    MmioWrite16(EntryAddress(Bridge, 0x20), 0xFFF0);
    MmioWrite16(EntryAddress(Bridge, 0x22), 0x0000);
  }
  if (Cursors.Io > Context->IoBase) {
    MmioWrite8(EntryAddress(Bridge, 0x1C), static_cast<UINT8>((Context->IoBase >> 8) & 0xF0));
    MmioWrite8(EntryAddress(Bridge, 0x1D), static_cast<UINT8>(((Cursors.Io - 1) >> 8) & 0xF0));
    MmioWrite16(EntryAddress(Bridge, 0x30), 0x0000);
  } else {
    MmioWrite8(EntryAddress(Bridge, 0x1C), 0xF0);
    MmioWrite8(EntryAddress(Bridge, 0x1D), 0x00);
    MmioWrite16(EntryAddress(Bridge, 0x30), 0x00FF);
  }
  MmioWrite16(EntryAddress(Bridge, 0x32), 0x0000);
  // Every BAR goes into the non-prefetchable window; the prefetchable one stays closed.
  MmioWrite16(EntryAddress(Bridge, 0x24), 0xFFF0);
  MmioWrite16(EntryAddress(Bridge, 0x26), 0x0000);
  MmioWrite32(EntryAddress(Bridge, 0x28), 0xFFFFFFFFU);
  MmioWrite32(EntryAddress(Bridge, 0x2C), 0x00000000U);
}

} // namespace

UINTN EcamAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return kEcamBase + ((Bus << 20) | (Device << 15) | (Function << 12) | Register);
}

UINT32 LegacyConfigRead32(UINT32 ConfigAddress, UINT32 Register) {
  IoWrite32(kConfigAddressPort, ConfigAddress | Register);
  return IoRead32(kConfigDataPort);
}

VOID LegacyConfigWrite32(UINT32 ConfigAddress, UINT32 Register, UINT32 Value) {
  IoWrite32(kConfigAddressPort, ConfigAddress | Register);
  IoWrite32(kConfigDataPort, Value);
}

EFI_STATUS AssignBusNumbers(EarlyVideoContext* Context) {
  const PciPathEntry* Path = Context->Path;
  const PciPathEntry& Last = Path[Context->PathLength - 1];
  for (UINT32 I = 0; I + 1 < Context->PathLength; I++) {
    if (HeaderType(Path[I]) != kHeaderBridge) {
      return EFI_DEVICE_ERROR;
    }
    MmioWrite8(EntryAddress(Path[I], 0x18), Path[I].Bus);     // primary
    MmioWrite8(EntryAddress(Path[I], 0x19), Path[I + 1].Bus); // secondary
    MmioWrite8(EntryAddress(Path[I], 0x1A), Last.Bus);        // subordinate
  }
  if (HeaderType(Last) != kHeaderDevice) {
    return EFI_DEVICE_ERROR;
  }
  Context->EndBus = Last.Bus;
  return EFI_SUCCESS;
}

EFI_STATUS AssignResources(EarlyVideoContext* Context) {
  const UINT64 MmioEnd = static_cast<UINT64>(Context->MmioBase) + Context->MmioSize;
  const UINT64 IoEnd = static_cast<UINT64>(Context->IoBase) + Context->IoSize;
  // The bridges' memory window is 32-bit, so the window must also end at or below 4 GB.
  if ((Context->MmioBase & kOneMegabyteMask) != 0 || (Context->MmioSize & kOneMegabyteMask) != 0 ||
      (Context->IoBase & kFourKilobyteMask) != 0 || (Context->IoSize & kFourKilobyteMask) != 0 ||
      MmioEnd > kFourGigabytes) {
    return EFI_DEVICE_ERROR;
  }

  const PciPathEntry& Last = Context->Path[Context->PathLength - 1];
  BarCursors Cursors = {Context->MmioBase, Context->IoBase};
  for (UINT32 Register = 0x10; Register <= 0x24; Register += 4) {
    const UINTN Bar = EcamAddress(Context->EndBus, Last.Device, Last.Function, Register);
    MmioWrite32(Bar, 0xFFFFFFFFU);
    const UINT32 SizingValue = MmioRead32(Bar);
    if (SizingValue == 0) {
      continue; // absent: takes no space
    }
    const UINT32 NewValue = PlaceBar(SizingValue, &Cursors);
    // A cursor equal to the end of its window is a BAR that just fits.
    if (Cursors.Memory > MmioEnd || Cursors.Io > IoEnd) {
      return EFI_DEVICE_ERROR;
    }
    MmioWrite32(Bar, NewValue);
    // A 64-bit memory BAR: clear its upper half in the next register. A device that claims one
    // in the last BAR has no upper half to clear; register 0x28 beyond it is the CardBus CIS
    // pointer, which is left alone.
    if ((NewValue & 0x7) == 0x4 && Register < 0x24) {
      Register += 4;
      MmioWrite32(EcamAddress(Context->EndBus, Last.Device, Last.Function, Register), 0);
    }
  }

  for (UINT32 I = 0; I + 1 < Context->PathLength; I++) {
    OpenBridgeWindows(Context->Path[I], Context, Cursors);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EnableVgaDecode(EarlyVideoContext* Context) {
  DebugPrint(kDebugAllLevels, "EarlyVideo: Enabling VGA decode\n");
  constexpr UINT16 kVgaEnable = 0x08, kVga16BitDecode = 0x10;
  constexpr UINT16 kIoMemoryMaster = 0x07;
  for (UINT32 I = 0; I + 1 < Context->PathLength; I++) {
    Or16(EntryAddress(Context->Path[I], 0x3E), kVgaEnable | kVga16BitDecode);
    Or16(EntryAddress(Context->Path[I], 0x04), kIoMemoryMaster);
  }
  Or16(EntryAddress(Context->Path[Context->PathLength - 1], 0x04), kIoMemoryMaster);
  return EFI_SUCCESS;
}

BOOLEAN FindDisplayController(EarlyVideoContext* Context, UINT16 VendorId, UINT16 DeviceId) {
  const UINT32 Wanted = (static_cast<UINT32>(DeviceId) << 16) | VendorId;
  UINT32 Address = 0x80000000U;
  // Function 0 of every device on every bus; the scan is bounded by the bus number space.
  for (; Address < 0x81000000U; Address += 0x800) {
    if (LegacyConfigRead32(Address, 0x00) == Wanted) {
      break;
    }
  }
  if (Address >= 0x81000000U) {
    return FALSE;
  }

  Context->ConfigAddress = Address;
  Context->VendorId = VendorId;
  Context->DeviceId = DeviceId;
  Context->Revision = static_cast<UINT8>(LegacyConfigRead32(Address, 0x08));
  LegacyConfigWrite32(Address, 0x04, LegacyConfigRead32(Address, 0x04) | 0x3);

  Context->IoPortBase = static_cast<UINT16>(LegacyConfigRead32(Address, 0x18) & 0xFFFC);
  Context->MmioRegBase = LegacyConfigRead32(Address, 0x14) & 0xFFFFFFF0U;
  Context->MmioRegBase2 = Context->MmioRegBase;
  Context->MmioSizeFixed = 0x20000;
  Context->SegmentA = 0xA0000;
  Context->SegmentB = 0xB0000;
  Context->SegmentC = 0xC0000;

  InitDisplayController(Context, kInitUnlock);
  DetectMemoryFacts(Context);

  Context->FrameBufferBase = LegacyConfigRead32(Address, 0x10) & 0xFFFFFFF0U;
  Context->FrameBufferBase2 = Context->FrameBufferBase;
  return TRUE;
}
