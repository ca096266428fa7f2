// System Slots (type 9) records at ReadyToBoot, one per PCIe port the IIO configuration marks.
#include "common/debug.h"
#include "common/memory.h"
#include "common/module_globals.h"
#include "common/pci_express.h"
#include "common/pool.h"
#include "common/print/print.h"
#include "smbios_bmc/smbios_bmc.h"
#include "uefi/guids.h"

namespace {

// Capacity in bytes of the designation buffer: 20 CHAR16 characters, with one more zeroed element
// sized in below as the terminator.
constexpr UINTN kDesignationBufferBytes = 41;
// SMBIOS codes written into each record: usage 3 and 4 are the standard Available and In Use
// values, and lengths 1, 3 and 4 are Other, Short and Long.
constexpr UINT8 kSlotTypeGen3X8 = 0xB5;
constexpr UINT8 kSlotTypeGen3X16 = 0xB6;
constexpr UINT8 kUsageAvailable = 3;
constexpr UINT8 kUsageInUse = 4;
constexpr UINT8 kLengthOther = 1;
constexpr UINT8 kLengthShort = 3;
constexpr UINT8 kLengthLong = 4;
// Both characteristics bytes are the same for every record built here.
constexpr UINT8 kCharacteristics1 = 0x5C;
constexpr UINT8 kCharacteristics2 = 0x05;

// A vendor or device ID byte of 0x00 or 0xFF counts as no device; under PCI, a read from an absent
// function returns all ones.
BOOLEAN IdByteSaysDevice(UINT8 Value) {
  return Value != 0x00 && Value != 0xFF;
}

// Slot 7 is short only when its IIO byte is nonzero. The fixed lists give long or short, and any
// other number, including 0, is reported as Other.
UINT8 SlotLength(UINT16 SlotId, const UINT8* IioData) {
  switch (SlotId) {
  case 7:
    return IioData[kIioSlot7Short] != 0 ? kLengthShort : kLengthLong;
  case 1:
  case 2:
  case 4:
  case 5:
    return kLengthLong;
  case 3:
  case 6:
  case 8:
  case 9:
  case 10:
    return kLengthShort;
  default:
    return kLengthOther;
  }
}

} // namespace

// Only the seven listed counts get a width code; any other count, such as 0 or 3, falls to the
// default.
UINT8 SlotDataBusWidth(UINT8 LaneCount) {
  // SMBIOS Slot Data Bus Width codes for PCI Express link widths; 2 is "Unknown".
  switch (LaneCount) {
  case 1:
    return 0x08;
  case 2:
    return 0x09;
  case 4:
    return 0x0A;
  case 8:
    return 0x0B;
  case 12:
    return 0x0C;
  case 16:
    return 0x0D;
  case 32:
    return 0x0E;
  default:
    return 0x02;
  }
}

// Slot 5 checks the byte after slot 2's and slot 7 the one after that. For example, slot 3 with 16
// lanes gives 0xB6 without any riser check, while slot 2 with 8 lanes gives 0xB6 only when its
// byte masked with 0x3C equals 0x04.
UINT8 SlotType(UINT16 SlotId, UINT8 LaneCount, const UINT8* IioData) {
  // Slots 2, 5 and 7 sit on risers whose configuration byte (bits 5..2) says when the wider
  // connector is fitted.
  const BOOLEAN Wide = (SlotId == 2 && (IioData[kIioWideSlot2] & 0x3C) == 0x04) ||
                       (SlotId == 5 && (IioData[kIioWideSlot2 + 1] & 0x3C) == 0x04) ||
                       (SlotId == 7 && (IioData[kIioWideSlot2 + 2] & 0x3C) == 0x0C);
  // A port trained for sixteen lanes cannot sit behind an x8 connector.
  return Wide || LaneCount >= 16 ? kSlotTypeGen3X16 : kSlotTypeGen3X8;
}

// Returns EFI_OUT_OF_RESOURCES when allocation fails, EFI_LOAD_ERROR when the SMBIOS protocol
// cannot be found, EFI_UNSUPPORTED when Add fails, and EFI_SUCCESS otherwise.
EFI_STATUS CreateTable9(UINTN PortIndex, const UINT8* IioData) {
  // The slot number is two little-endian bytes per port; bytes 0x07, 0x00 give slot 7.
  const UINT16 SlotId = static_cast<UINT16>(IioData[kIioSlotNumber + 2 * PortIndex] |
                                            IioData[kIioSlotNumber + 2 * PortIndex + 1] << 8);
  const UINT8 LaneCount = IioData[kIioLaneCount + PortIndex];
  // Ports p and p + 11 share one device/function entry: the table has room for one socket's
  // ports, and the second socket's root ports sit at the same device and function on bus 0x80.
  const UINTN Entry = PortIndex < kIioPortsPerSocket ? kIioRootPortLow + 8 * PortIndex
                                                     : kIioRootPortHigh + 8 * PortIndex;
  // Ports at or beyond kIioPortsPerSocket are read on bus 0x80 instead of bus 0.
  const UINTN Bus = PortIndex < kIioPortsPerSocket ? 0x00 : 0x80;
  const UINTN Device = IioData[Entry];
  const UINTN Function = IioData[Entry + 1];

  // Formatting stops at 20 characters, so the last element keeps the zero from ZeroMem and the
  // length loop below always ends.
  CHAR16 Designation[kDesignationBufferBytes / sizeof(CHAR16) + 1];
  ZeroMem(Designation, sizeof(Designation));
  CompactFormat(Designation, kDesignationBufferBytes / sizeof(CHAR16), u"%s:%d", u"VYR PCIe Slot",
                static_cast<UINTN>(SlotId));
  UINTN DesignationLength = 0;
  while (Designation[DesignationLength] != 0) {
    DesignationLength++;
  }

  // A device or function number out of range names no root port: nothing is read.
  UINT8 SecondaryBus = 0;
  UINT8 Usage = kUsageAvailable;
  // Offset 0x19 of a PCI bridge header is its secondary bus number. The device at 0/0 on that bus
  // is then probed through the low bytes of its vendor and device IDs.
  if (Device < 32 && Function < 8) {
    SecondaryBus = PciRead8(Bus, Device, Function, 0x19);
    const UINT8 VendorLow = PciRead8(SecondaryBus, 0, 0, 0x00);
    const UINT8 DeviceLow = PciRead8(SecondaryBus, 0, 0, 0x02);
    if (IdByteSaysDevice(VendorLow) || IdByteSaysDevice(DeviceLow)) {
      Usage = kUsageInUse;
    }
  }

  // The extra 2 bytes are the string's terminating zero and the zero that ends the string set;
  // AllocateZeroPool supplies both.
  const UINTN RecordSize = sizeof(SMBIOS_TABLE_TYPE9) + DesignationLength + 2;
  SMBIOS_TABLE_TYPE9* Record = static_cast<SMBIOS_TABLE_TYPE9*>(AllocateZeroPool(RecordSize));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Hdr.Type = SMBIOS_TYPE_SYSTEM_SLOTS;
  Record->Hdr.Length = sizeof(SMBIOS_TABLE_TYPE9);
  Record->Hdr.Handle = SMBIOS_HANDLE_PI_RESERVED;
  // String number 1 is the designation appended after the formatted area.
  Record->SlotDesignation = 1;
  Record->SlotType = SlotType(SlotId, LaneCount, IioData);
  Record->SlotDataBusWidth = SlotDataBusWidth(LaneCount);
  Record->CurrentUsage = Usage;
  Record->SlotLength = SlotLength(SlotId, IioData);
  Record->SlotID = SlotId;
  Record->SlotCharacteristics1 = kCharacteristics1;
  Record->SlotCharacteristics2 = kCharacteristics2;
  Record->SegmentGroupNum = 0;
  // Points at device 0 function 0 on the secondary bus, or on bus 0 when no root port was read.
  Record->BusNum = SecondaryBus;
  Record->DevFuncNum = 0;
  // The text starts right after the formatted area. Each CHAR16 is narrowed to its low byte, which
  // leaves an ASCII designation intact.
  CHAR8* Text = reinterpret_cast<CHAR8*>(Record + 1);
  for (UINTN Index = 0; Index < DesignationLength; Index++) {
    Text[Index] = static_cast<CHAR8>(Designation[Index]);
  }

  EFI_SMBIOS_PROTOCOL* Smbios = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr,
                                                   reinterpret_cast<VOID**>(&Smbios));
  if (EFI_ERROR(Status) || Smbios == nullptr) {
    Status = EFI_LOAD_ERROR;
  } else {
    EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
    Status = EFI_ERROR(Smbios->Add(Smbios, nullptr, &Handle, &Record->Hdr)) ? EFI_UNSUPPORTED
                                                                            : EFI_SUCCESS;
  }
  // Freed on every path after allocation, whether or not Add succeeded.
  FreePool(Record);
  return Status;
}

VOID EFIAPI SlotRecordsAtReadyToBoot(EFI_EVENT Event, VOID*) {
  // Closing the event first makes this handler run only once.
  BootServices->CloseEvent(Event);
  EFI_IIO_SYSTEM_PROTOCOL* Iio = nullptr;
  const EFI_STATUS Status = BootServices->LocateProtocol(&gEfiIioSystemProtocolGuid, nullptr,
                                                         reinterpret_cast<VOID**>(&Iio));
  if (EFI_ERROR(Status) || Iio == nullptr || Iio->IioGlobalData == nullptr) {
    DebugPrint(DEBUG_INFO, "create table 9:get EFI_IIO_SYSTEM_PROTOCOL failure\n");
    return;
  }
  // Each port with a nonzero mark byte gets a record. CreateTable9's status is not checked, so one
  // failing port does not stop the others.
  for (UINTN Port = 0; Port < kIioPortCount; Port++) {
    if (Iio->IioGlobalData[kIioSlotMark + Port] != 0) {
      CreateTable9(Port, Iio->IioGlobalData);
    }
  }
}
