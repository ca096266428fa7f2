// BiosConfigSyncDxe: keeps a small set of BIOS setup options in step with the BMC. Every boot it
// reads the options from the setup variables, fetches the configuration the BMC requests,
// applies its valid values (resetting the platform when one needs it) and reports the
// configuration in force back to the BMC. It also copies the customer identifier from the BMC
// into the setup.
#pragma once

#include "uefi/guids.h"
#include "uefi/protocols.h"
#include "uefi/system_table.h"

// The record exchanged with the BMC and kept in "PreviousSetupBiosConfg": bytes 0 to 27 mirror
// setup bytes, byte 12 and bytes 28 to 41 stay 0.
inline constexpr UINTN kBiosConfigSize = 42;
inline constexpr UINTN kBiosConfigPb = 20; // first entry of the active boot-priority list
inline constexpr UINTN kBiosConfigSb = 21; // second entry
inline constexpr UINTN kBiosConfigBootMode = 14;

// The setup variables, with the sizes they are read and written with.
inline constexpr UINTN kSystemConfigurationSize = 6394; // "IntelSetup"
inline constexpr UINTN kSetupDataSize = 1081;           // "Setup"
inline constexpr UINTN kNetworkStackSize = 7;           // "NetworkStackVar"
inline constexpr UINTN kServerMgmtSize = 1029;          // "ServerSetup"

// "IntelSetup" and "Setup" share gSetupGuid; gNetworkStackVarGuid and gServerSetupGuid are in
// uefi/guids.h with the other setup variables' namespaces.
inline constexpr EFI_GUID gPreviousSetupBiosConfgGuid = {
    0x087D869C, 0xC2BA, 0x476B, {0x8F, 0xA3, 0x2F, 0x89, 0xCD, 0xFC, 0x49, 0x70}};

// SetupData bytes: the boot mode and the two boot-priority lists of 16-bit entries at odd
// offsets. The UEFI list orders entries 0 to 8, the legacy list 0 to 7; the value just past a
// list's range is a marker stored without exchange (9 in the record for both lists, 8 in the
// legacy list itself).
inline constexpr UINTN kSetupBootMode = 0x29A; // 0 legacy, anything else UEFI
inline constexpr UINTN kSetupUefiPriority = 0x2BB;
inline constexpr UINTN kSetupLegacyPriority = 0x29B;
inline constexpr UINTN kUefiEntries = 9;
inline constexpr UINTN kLegacyEntries = 8;
inline constexpr UINT8 kRecordMarker = 9;
inline constexpr UINT8 kLegacyMarker = 8;

// Bytes the customer identifier is copied into.
inline constexpr UINTN kServerMgmtCustomId = 1;
inline constexpr UINTN kSystemConfigurationCustomId = 0x74;

// The working buffers of one pass: which one a record byte lives in.
enum CONFIG_BUFFER : UINT8 { SystemConfiguration, SetupData, NetworkStackSetupData };

// One option of the record: where it lives, the values a request may set, and the reset that
// changing it needs (1: reset without power cycle, 2: power cycle).
struct CONFIG_OPTION {
  UINT8 Byte;
  CONFIG_BUFFER Buffer;
  UINT16 Offset;
  UINT64 Allowed; // bit N set: value N allowed
  UINT8 ResetClass;
  BOOLEAN Inverted; // record 1 when the setup byte is 0, else 0
};
extern const CONFIG_OPTION gConfigOptions[];
extern const UINTN gConfigOptionCount;

// ResetType bits.
inline constexpr UINT8 kResetWarm = 0x01;
inline constexpr UINT8 kResetPowerCycle = 0x02;
// Values written to the reset-control register at port 0xCF9.
inline constexpr UINT16 kResetControlPort = 0xCF9;
inline constexpr UINT8 kResetControlPowerCycle = 0x0E;
inline constexpr UINT8 kResetControlWarm = 0x06;

#define OEM_CMD_CUSTOM_ID 0x09
#define OEM_SUB_CUSTOM_ID 0x17
#define OEM_CMD_BIOS_CONFIG 0x0B
#define OEM_SUB_BIOS_CONFIG_GET 0x1C
#define OEM_SUB_BIOS_CONFIG_REPORT 0x1B
inline constexpr UINTN kBiosConfigAnswerSize = 45; // three header bytes and the record

// Reads one setup variable whole into Buffer (Size bytes), with its attributes. A variable of
// another size is refused (EFI_BAD_BUFFER_SIZE), since its layout is not the one the offsets
// describe; Buffer is then not to be written back.
EFI_STATUS ReadSetupVariable(const CHAR16* Name, const EFI_GUID* Guid, UINTN Size, VOID* Buffer,
                             UINT32* Attributes);

// The value a record byte has in the buffers (the inverted byte already turned around).
UINT8 ConfigValue(const CONFIG_OPTION& Option, UINT8* const Buffers[3]);

// Fills a zeroed record from the setup variables.
EFI_STATUS ReadCurrentConfig(UINT8* Record);
VOID SyncCustomId();
// Applies the valid values of a requested record to the setup variables and ORs the reset each
// written change needs into ResetType. Request bytes 20 and 21 are translated in place in
// legacy mode.
VOID ValidateAndApply(UINT8* Request, UINT8* ResetType);
// Reorders the boot-priority list that request byte 14 selects (UEFI when not 0) for the
// requested first and second entries (request bytes 20 and 21).
VOID ReorderBootPriority(UINT8* SetupData, UINT8* Request);
EFI_STATUS ModifyBiosConfigAccordingToBmc();
