// System Power Supply (type 39) records from the power-supply properties the BMC reports
// (OEM NetFn 0x36 Cmd 0x06: enterprise bytes, property code, power-supply index).
#include "common/debug.h"
#include "common/ipmi_transport.h"
#include "common/memory.h"
#include "common/module_globals.h"
#include "common/pool.h"
#include "smbios_bmc/smbios_bmc.h"
#include "uefi/guids.h"

namespace {

constexpr UINTN kTextMaxChars = kPsuTextBufferSize / sizeof(CHAR16) - 1;
constexpr UINTN kPropertyData = 3; // property data follows the enterprise bytes
constexpr UINT16 kCharacteristics = 0x11A3;
constexpr UINT16 kNoProbeHandle = 0x0080;

constexpr CHAR8 kLocationInside[] = "In the back,inside-Power Supply";
constexpr CHAR8 kLocationOutside[] = "In the back,Outside-Power Supply";
constexpr CHAR8 kDeviceName[] = "VYR Power Supply";
constexpr CHAR8 kRevision[] = "VYR Power Revision 1.0";

// Property bytes [From, End) of a response as UCS-2 into a fresh 128-byte pool buffer, up to the
// first zero byte, at most 63 characters. With StopAtSpace the text also ends before a space and
// after MaxChars characters; *Next is where it ended.
CHAR16* TakeText(const UINT8* Response, UINTN From, UINTN End, BOOLEAN StopAtSpace, UINTN MaxChars,
                 UINTN* Next) {
  CHAR16* Text = static_cast<CHAR16*>(AllocateZeroPool(kPsuTextBufferSize));
  UINTN At = From;
  UINTN Count = 0;
  while (At < End && Response[At] != 0 && Count < MaxChars && Count < kTextMaxChars &&
         !(StopAtSpace && Response[At] == ' ')) {
    if (Text != nullptr) {
      Text[Count] = Response[At];
    }
    Count++;
    At++;
  }
  if (Next != nullptr) {
    *Next = At;
  }
  return Text;
}

UINTN TextLength(const CHAR16* Text) {
  UINTN Length = 0;
  while (Text != nullptr && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// Appends Text (low bytes) to the string set at *Cursor and gives its number; an empty or missing
// text gets number 0 and no entry, since an empty string would close the set early.
UINT8 AppendString(CHAR8** Cursor, UINT8* NextNumber, const CHAR16* Text) {
  const UINTN Length = TextLength(Text);
  if (Length == 0) {
    return 0;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    *(*Cursor)++ = static_cast<CHAR8>(Text[Index]);
  }
  *(*Cursor)++ = 0;
  return (*NextNumber)++;
}

UINT8 AppendAscii(CHAR8** Cursor, UINT8* NextNumber, const CHAR8* Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    *(*Cursor)++ = Text[Length++];
  }
  *(*Cursor)++ = 0;
  return (*NextNumber)++;
}

// Reads one property into a fresh zeroed 74-byte buffer (null when it fails; the caller prints).
UINT8* ReadProperty(UINT8 Code, UINT8 PsuIndex, UINT8* Size) {
  UINT8* Buffer = static_cast<UINT8*>(AllocateZeroPool(kPsuBufferSize));
  if (Buffer == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(ReadPsuProperty(Code, PsuIndex, Size, Buffer))) {
    FreePool(Buffer);
    return nullptr;
  }
  return Buffer;
}

VOID FreeIfAny(VOID* Buffer) {
  if (Buffer != nullptr) {
    FreePool(Buffer);
  }
}

} // namespace

EFI_STATUS ReadPsuProperty(UINT8 Code, UINT8 PsuIndex, UINT8* SizeOut, UINT8* Buffer) {
  EFI_STATUS Status;
  EFI_IPMI_TRANSPORT* Transport = LocateIpmiTransport(&Status);
  if (Transport == nullptr) {
    DebugPrint(DEBUG_INFO, "Create type39 Locate IpmiTransportProtocol Fail,Status=%r\n", Status);
    return Status;
  }
  const UINT8 Request[5] = {kEnterprise[0], kEnterprise[1], kEnterprise[2], Code, PsuIndex};
  UINT8 Response[kPsuResponseSize];
  UINT8 Size = sizeof(Response);
  ZeroMem(Response, sizeof(Response));
  Status = Transport->SendIpmiCommand(Transport, IPMI_NETFN_OEM, 0, OEM_CMD_PSU_PROPERTY, Request,
                                      sizeof(Request), Response, &Size);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "Create type39:Send IPMI command: %r\n", Status);
    *SizeOut = 0;
    return Status;
  }
  // A transport that reports more than the buffer holds is believed only as far as the buffer.
  if (Size > sizeof(Response)) {
    Size = sizeof(Response);
  }
  DebugPrint(DEBUG_INFO, "ResponseDataSize:%x \n", Size);
  DebugPrint(DEBUG_INFO, "varno CreateAndSendIPMICMD results:");
  for (UINTN Index = 0; Index < Size; Index++) {
    DebugPrint(DEBUG_INFO, "%x  ", Response[Index]);
  }
  DebugPrint(DEBUG_INFO, "\n");
  CopyMem(Buffer, Response, sizeof(Response));
  *SizeOut = Size;
  return Status;
}

EFI_STATUS CreateTable39(UINT8 PsuIndex) {
  UINT8 Size = 0;
  UINT8* Buffer = ReadProperty(PSU_PROPERTY_MANUFACTURER, PsuIndex, &Size);
  if (Buffer == nullptr) {
    DebugPrint(DEBUG_ERROR, "CreateTable39:get power supply0 MFR_ID failue!\n");
    return EFI_DEVICE_ERROR;
  }
  CHAR16* Manufacturer = TakeText(Buffer, kPropertyData, Size, FALSE, kTextMaxChars, nullptr);
  FreePool(Buffer);

  Buffer = ReadProperty(PSU_PROPERTY_MODEL, PsuIndex, &Size);
  if (Buffer == nullptr) {
    DebugPrint(DEBUG_ERROR, "CreateTable39:get power supply0 MFR_model failue!\n");
    FreeIfAny(Manufacturer);
    return EFI_DEVICE_ERROR;
  }
  CHAR16* Model = TakeText(Buffer, kPropertyData, Size, FALSE, kTextMaxChars, nullptr);
  FreePool(Buffer);

  Buffer = ReadProperty(PSU_PROPERTY_MAX_POWER, PsuIndex, &Size);
  if (Buffer == nullptr) {
    DebugPrint(DEBUG_ERROR, "CreateTable39:get power supply0 MaxPower failue!\n");
    FreeIfAny(Manufacturer);
    FreeIfAny(Model);
    return EFI_DEVICE_ERROR;
  }
  // Bytes the BMC did not send read as the zeroed buffer's 0.
  const UINT16 MaxPower = static_cast<UINT16>(Buffer[3] | Buffer[4] << 8);
  FreePool(Buffer);

  Buffer = ReadProperty(PSU_PROPERTY_SERIAL, PsuIndex, &Size);
  if (Buffer == nullptr) {
    DebugPrint(DEBUG_ERROR, "CreateTable39:get power supply0 MFR_model failue!\n");
    FreeIfAny(Manufacturer);
    FreeIfAny(Model);
    return EFI_DEVICE_ERROR;
  }
  UINTN Split = kPropertyData;
  CHAR16* FirstPart = TakeText(Buffer, kPropertyData, Size, TRUE, kPsuSerialFirstPartMax, &Split);
  CHAR16* SecondPart = TakeText(Buffer, Split, Size, FALSE, kTextMaxChars, nullptr);
  FreePool(Buffer);

  const CHAR8* Location = PsuIndex == 0 ? kLocationInside : kLocationOutside;
  // Room for the formatted area, seven strings of at most 63 characters with their terminators
  // and the set's closing zero.
  const UINTN RecordSize = sizeof(SMBIOS_TABLE_TYPE39) + sizeof(kLocationOutside) +
                           sizeof(kDeviceName) + sizeof(kRevision) + 4 * (kTextMaxChars + 1) + 2;
  SMBIOS_TABLE_TYPE39* Record = static_cast<SMBIOS_TABLE_TYPE39*>(AllocateZeroPool(RecordSize));
  EFI_STATUS Status = EFI_SUCCESS;
  if (Record == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    Record->Hdr.Type = SMBIOS_TYPE_SYSTEM_POWER_SUPPLY;
    Record->Hdr.Length = sizeof(SMBIOS_TABLE_TYPE39);
    Record->Hdr.Handle = SMBIOS_HANDLE_PI_RESERVED;
    Record->PowerUnitGroup = 0;
    CHAR8* Cursor = reinterpret_cast<CHAR8*>(Record + 1);
    UINT8 Number = 1;
    Record->Location = AppendAscii(&Cursor, &Number, Location);
    Record->DeviceName = AppendAscii(&Cursor, &Number, kDeviceName);
    Record->Manufacturer = AppendString(&Cursor, &Number, Manufacturer);
    Record->SerialNumber = AppendString(&Cursor, &Number, SecondPart);
    Record->AssetTagNumber = AppendString(&Cursor, &Number, FirstPart);
    Record->ModelPartNumber = AppendString(&Cursor, &Number, Model);
    Record->RevisionLevel = AppendAscii(&Cursor, &Number, kRevision);
    *Cursor = 0; // closes the set
    Record->MaxPowerCapacity = MaxPower;
    Record->PowerSupplyCharacteristics = kCharacteristics;
    Record->InputVoltageProbeHandle = kNoProbeHandle;
    Record->CoolingDeviceHandle = kNoProbeHandle;
    Record->InputCurrentProbeHandle = kNoProbeHandle;

    EFI_SMBIOS_PROTOCOL* Smbios = nullptr;
    if (EFI_ERROR(BootServices->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr,
                                               reinterpret_cast<VOID**>(&Smbios))) ||
        Smbios == nullptr) {
      Status = EFI_LOAD_ERROR;
    } else {
      EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
      Smbios->Add(Smbios, nullptr, &Handle, &Record->Hdr);
    }
    FreePool(Record);
  }
  FreeIfAny(Manufacturer);
  FreeIfAny(Model);
  FreeIfAny(FirstPart);
  FreeIfAny(SecondPart);
  return Status;
}

VOID AddPowerSupplyRecords() {
  for (UINT8 PsuIndex = 0; PsuIndex < 2; PsuIndex++) {
    UINT8 Size = 0;
    UINT8* Buffer = ReadProperty(PSU_PROPERTY_PRESENCE, PsuIndex, &Size);
    if (Buffer == nullptr) {
      DebugPrint(DEBUG_ERROR, "CreateTable39:get power supply %d present failue!\n", PsuIndex);
      continue;
    }
    if (Buffer[3] != 0) {
      CreateTable39(PsuIndex);
    }
    FreePool(Buffer);
  }
}
