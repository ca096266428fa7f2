// SmbiosBmcDxe: tells the BMC which processors and DIMMs the system has, adds the power-supply
// (type 39) records from facts the BMC holds, and at ReadyToBoot adds the PCIe slot (type 9)
// records from the platform's IIO configuration.
#pragma once

#include "uefi/protocols.h"
#include "uefi/smbios.h"
#include "uefi/system_table.h"
#include "uefi/memory_map_hob.h"

inline constexpr UINT8 kEnterprise[3] = {0xE6, 0x2B, 0x00};
#define OEM_CMD_PSU_PROPERTY 0x06
#define OEM_CMD_INVENTORY 0x0B
#define OEM_SUB_PROCESSOR 0x04
#define OEM_SUB_DIMM 0x05

// --- SMBIOS access -----------------------------------------------------------------------------

// A walk over the records of one type. Once the protocol reports no more records the walk stays
// finished: GetNext sets the handle back to 0xFFFE then, and asking again would start over and
// hand out the same records a second time.
struct SMBIOS_WALK {
  EFI_SMBIOS_HANDLE Handle;
  EFI_SMBIOS_TYPE Type;
  BOOLEAN Finished;
};
VOID StartSmbiosWalk(SMBIOS_WALK* Walk, EFI_SMBIOS_TYPE Type);
// The next record of the walk, or null when there is none (or no protocol).
const SMBIOS_STRUCTURE* NextSmbiosRecord(EFI_SMBIOS_PROTOCOL* Smbios, SMBIOS_WALK* Walk);

// Fields of a record's formatted area; a field that lies beyond the record's Length reads 0, as a
// record of an older SMBIOS version does not have it.
UINT8 RecordByte(const SMBIOS_STRUCTURE* Record, UINTN Offset);
UINT16 RecordWord(const SMBIOS_STRUCTURE* Record, UINTN Offset);
UINT32 RecordDword(const SMBIOS_STRUCTURE* Record, UINTN Offset);
// The record's string set, right after its formatted area.
const CHAR8* RecordStrings(const SMBIOS_STRUCTURE* Record);

// The protocol hands out records without their size, so a string set is never scanned further
// than this: a set that is not closed within it is taken as malformed.
inline constexpr UINTN kMaxStringSetBytes = 4096;

// Copies string Number (from 1) of a string set into Destination as UCS-2, zero-terminated, cut
// to DestinationSize bytes. EFI_INVALID_PARAMETER for a null set or destination, number 0, a
// number beyond the last string, an empty set, or a set not closed within kMaxStringSetBytes.
EFI_STATUS GetSmbiosString(const CHAR8* StringArea, UINTN Number, CHAR16* Destination,
                           UINTN DestinationSize);

// --- processor and DIMM records to the BMC -------------------------------------------------------

inline constexpr UINTN kProcessorRecordSize = 97;
inline constexpr UINTN kDimmRecordSize = 54;
// The platform has two sockets; type-4 records beyond the second populated one are ignored.
inline constexpr UINTN kMaxPopulatedSockets = 2;

EFI_STATUS SendProcessorData();
EFI_STATUS SendDimmData();

// --- power supplies (type 39) --------------------------------------------------------------------

inline constexpr UINTN kPsuResponseSize = 68;
inline constexpr UINTN kPsuBufferSize = 74;
inline constexpr UINTN kPsuTextBufferSize = 128; // bytes of UCS-2, at most 63 characters
inline constexpr UINTN kPsuSerialFirstPartMax = 10;
#define PSU_PROPERTY_PRESENCE 2
#define PSU_PROPERTY_MANUFACTURER 6
#define PSU_PROPERTY_MODEL 7
#define PSU_PROPERTY_MAX_POWER 8
#define PSU_PROPERTY_SERIAL 12

EFI_STATUS ReadPsuProperty(UINT8 Code, UINT8 PsuIndex, UINT8* SizeOut, UINT8* Buffer);
EFI_STATUS CreateTable39(UINT8 PsuIndex);
// Presence check and record for power supply 0, then 1.
VOID AddPowerSupplyRecords();

// --- system slots (type 9) -----------------------------------------------------------------------

inline constexpr UINTN kIioPortCount = 44;
inline constexpr UINTN kIioPortsPerSocket = 11;
inline constexpr UINTN kIioSlotMark = 0x0A;       // + port
inline constexpr UINTN kIioSlot7Short = 0x1E;     // also the mark byte of port 20
inline constexpr UINTN kIioSlotNumber = 0x36;     // + 2 * port
inline constexpr UINTN kIioWideSlot2 = 0xEE8;     // slots 2, 5 and 7
inline constexpr UINTN kIioRootPortLow = 0xF04;   // + 8 * port, ports below 11
inline constexpr UINTN kIioRootPortHigh = 0xEAC;  // + 8 * port, ports from 11 on
inline constexpr UINTN kIioLaneCount = 0xFC4;     // + port
inline constexpr UINTN kIioDataSize = 0xFC4 + 44; // the bytes the driver reads

VOID EFIAPI SlotRecordsAtReadyToBoot(EFI_EVENT Event, VOID* Context);
EFI_STATUS CreateTable9(UINTN PortIndex, const UINT8* IioData);
// Slot Data Bus Width and Slot Type for a port's lane count.
UINT8 SlotDataBusWidth(UINT8 LaneCount);
UINT8 SlotType(UINT16 SlotId, UINT8 LaneCount, const UINT8* IioData);
