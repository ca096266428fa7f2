// SMBIOS structures and the PI SMBIOS protocol, as far as the modules use them. A structure is
// its formatted area (Length bytes, header included) followed by its string set: zero-terminated
// strings numbered from 1, closed by one more zero byte (two zero bytes when there is none).
#pragma once

#include "uefi/base.h"

typedef UINT16 EFI_SMBIOS_HANDLE;
typedef UINT8 EFI_SMBIOS_TYPE;
typedef UINT8 SMBIOS_TABLE_STRING; // string number; 0: no string

// GetNext and Add take 0xFFFE as "no handle yet".
#define SMBIOS_HANDLE_PI_RESERVED 0xFFFE

#define SMBIOS_TYPE_SYSTEM_SLOTS 9
#define SMBIOS_TYPE_PROCESSOR_INFORMATION 4
#define SMBIOS_TYPE_CACHE_INFORMATION 7
#define SMBIOS_TYPE_MEMORY_DEVICE 17
#define SMBIOS_TYPE_SYSTEM_POWER_SUPPLY 39
#define SMBIOS_TYPE_END_OF_TABLE 127

#pragma pack(push, 1)
struct SMBIOS_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT16 Handle;
};
typedef SMBIOS_STRUCTURE EFI_SMBIOS_TABLE_HEADER;
static_assert(sizeof(SMBIOS_STRUCTURE) == 4, "SMBIOS header");

// System Slots (type 9), formatted area up to Device/Function Number.
struct SMBIOS_TABLE_TYPE9 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING SlotDesignation;
  UINT8 SlotType;
  UINT8 SlotDataBusWidth;
  UINT8 CurrentUsage;
  UINT8 SlotLength;
  UINT16 SlotID;
  UINT8 SlotCharacteristics1;
  UINT8 SlotCharacteristics2;
  UINT16 SegmentGroupNum;
  UINT8 BusNum;
  UINT8 DevFuncNum;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE9) == 0x11, "type 9 formatted area");
static_assert(offsetof(SMBIOS_TABLE_TYPE9, SlotID) == 9, "Slot ID");
static_assert(offsetof(SMBIOS_TABLE_TYPE9, SegmentGroupNum) == 13, "Segment Group Number");
static_assert(offsetof(SMBIOS_TABLE_TYPE9, BusNum) == 15, "Bus Number");

// System Power Supply (type 39).
struct SMBIOS_TABLE_TYPE39 {
  SMBIOS_STRUCTURE Hdr;
  UINT8 PowerUnitGroup;
  SMBIOS_TABLE_STRING Location;
  SMBIOS_TABLE_STRING DeviceName;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTagNumber;
  SMBIOS_TABLE_STRING ModelPartNumber;
  SMBIOS_TABLE_STRING RevisionLevel;
  UINT16 MaxPowerCapacity;
  UINT16 PowerSupplyCharacteristics;
  UINT16 InputVoltageProbeHandle;
  UINT16 CoolingDeviceHandle;
  UINT16 InputCurrentProbeHandle;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE39) == 0x16, "type 39 formatted area");
static_assert(offsetof(SMBIOS_TABLE_TYPE39, MaxPowerCapacity) == 12, "Max Power Capacity");
static_assert(offsetof(SMBIOS_TABLE_TYPE39, InputCurrentProbeHandle) == 20, "Input Current Probe");
#pragma pack(pop)

// Offsets of the fields read from the platform's type 4, 7 and 17 structures.
#define SMBIOS_TYPE4_PROCESSOR_VERSION 0x10
#define SMBIOS_TYPE4_CURRENT_SPEED 0x16
#define SMBIOS_TYPE4_STATUS 0x18
#define SMBIOS_TYPE4_CORE_COUNT 0x23
#define SMBIOS_TYPE4_CORE_ENABLED 0x24
#define SMBIOS_TYPE4_THREAD_COUNT 0x25
#define SMBIOS_TYPE4_CHARACTERISTICS 0x26
#define SMBIOS_TYPE7_MAXIMUM_CACHE_SIZE 0x07
#define SMBIOS_TYPE17_SIZE 0x0C
#define SMBIOS_TYPE17_MEMORY_TYPE 0x12
#define SMBIOS_TYPE17_SPEED 0x15
#define SMBIOS_TYPE17_PART_NUMBER 0x1A
#define SMBIOS_TYPE17_ATTRIBUTES 0x1B
#define SMBIOS_TYPE17_EXTENDED_SIZE 0x1C
#define SMBIOS_TYPE17_CONFIGURED_SPEED 0x20

// PI SMBIOS protocol. GetNext with *SmbiosHandle 0xFFFE starts a walk; when no record is left it
// returns EFI_NOT_FOUND and sets *SmbiosHandle back to 0xFFFE.
struct EFI_SMBIOS_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_SMBIOS_ADD)(EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE* SmbiosHandle,
                                           EFI_SMBIOS_TABLE_HEADER* Record);
typedef EFI_STATUS(EFIAPI* EFI_SMBIOS_UPDATE_STRING)(EFI_SMBIOS_PROTOCOL* This,
                                                     EFI_SMBIOS_HANDLE* SmbiosHandle,
                                                     UINTN* StringNumber, CHAR8* String);
typedef EFI_STATUS(EFIAPI* EFI_SMBIOS_REMOVE)(EFI_SMBIOS_PROTOCOL* This,
                                              EFI_SMBIOS_HANDLE SmbiosHandle);
typedef EFI_STATUS(EFIAPI* EFI_SMBIOS_GET_NEXT)(EFI_SMBIOS_PROTOCOL* This,
                                                EFI_SMBIOS_HANDLE* SmbiosHandle,
                                                EFI_SMBIOS_TYPE* Type,
                                                EFI_SMBIOS_TABLE_HEADER** Record,
                                                EFI_HANDLE* ProducerHandle);
struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
#if VYR_X64
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24, "GetNext is the fourth member");
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 32, "MajorVersion");
#endif

// "EFI_IIO_SYSTEM_PROTOCOL": only its first member is read.
struct EFI_IIO_SYSTEM_PROTOCOL {
  UINT8* IioGlobalData;
};
