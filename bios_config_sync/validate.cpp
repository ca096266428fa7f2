// Validation of a requested configuration: each requested value is taken only from the set its
// option allows, the boot-priority lists are reordered, and the resets the written changes need
// are collected.
#include "bios_config_sync/bios_config_sync.h"

#include "common/debug.h"
#include "common/module_globals.h"
#include "uefi/guids.h"

namespace {

// A mask with only bit V set. V must stay below 64, because the shift is on a 64-bit value.
constexpr UINT64 Bit(UINT8 V) {
  return 1ULL << V;
}
// A mask of bits 0 through Last. For example, UpTo(2) = (4 << 1) - 1 = 7, which allows the values
// 0, 1 and 2.
constexpr UINT64 UpTo(UINT8 Last) {
  return (Bit(Last) << 1) - 1;
}

} // namespace

// Each row names the request byte, the variable buffer and the offset it lands in, the mask of
// allowed values, the reset class it adds and whether the stored byte is the inverse of the
// requested one. Request bytes 12, 20 and 21 have no row, so this table never applies them. Row 9,
// for example, accepts only 1, 3, 5, 6 or 7.
const CONFIG_OPTION gConfigOptions[] = {
    {0, SystemConfiguration, 0xB7, UpTo(1), 1, FALSE},
    {1, SystemConfiguration, 0x64, UpTo(1), 1, FALSE},
    {2, SystemConfiguration, 0x6D, UpTo(3), 1, FALSE},
    {3, SystemConfiguration, 0x71, UpTo(1), 1, FALSE},
    {4, SystemConfiguration, 0x76, UpTo(1), 2, FALSE},
    {5, SystemConfiguration, 0x72, UpTo(1), 2, FALSE},
    {6, SystemConfiguration, 0x86, UpTo(1), 1, FALSE},
    {7, SystemConfiguration, 0x85, UpTo(1), 1, FALSE},
    {8, SystemConfiguration, 0x10E3, UpTo(1), 2, FALSE},
    {9, SystemConfiguration, 0x1178, Bit(1) | Bit(3) | Bit(5) | Bit(6) | Bit(7), 2, FALSE},
    {10, SystemConfiguration, 0x124B, Bit(0) | Bit(5) | Bit(7) | Bit(9) | Bit(11) | Bit(13), 1,
     FALSE},
    {11, SetupData, 0x192, UpTo(2), 1, FALSE},
    {13, SystemConfiguration, 0x160C, Bit(0) | Bit(7) | Bit(8) | Bit(15), 1, FALSE},
    {14, SetupData, kSetupBootMode, UpTo(2), 2, FALSE},
    {15, SystemConfiguration, 0x1171, UpTo(2), 2, FALSE},
    {16, SystemConfiguration, 0x17AC, UpTo(4), 2, FALSE},
    {17, SystemConfiguration, 0x80, UpTo(1), 2, FALSE},
    {18, SystemConfiguration, 0x129A, UpTo(3), 2, FALSE},
    {19, NetworkStackSetupData, 6, UpTo(50), 2, FALSE},
    {22, SystemConfiguration, 0x1C8, UpTo(1), 2, TRUE},
    {23, SystemConfiguration, 0x6A, UpTo(1), 2, FALSE},
    {24, SystemConfiguration, 0x8A, UpTo(1), 2, FALSE},
    {25, SystemConfiguration, 0x177E, UpTo(2), 2, FALSE},
    {26, SystemConfiguration, 0x13A0, UpTo(1), 2, FALSE},
    {27, SystemConfiguration, 0x135B, UpTo(2), 2, FALSE},
};
// Derived from the array, so adding or removing a row needs no other change.
const UINTN gConfigOptionCount = sizeof(gConfigOptions) / sizeof(gConfigOptions[0]);

// Returns the current value in request terms. For an inverted option a stored 0 reads as 1 and any
// nonzero byte reads as 0. Buffers is indexed by Option.Buffer, so its order must follow the
// buffer identifiers used in the table.
UINT8 ConfigValue(const CONFIG_OPTION& Option, UINT8* const Buffers[3]) {
  const UINT8 Stored = Buffers[Option.Buffer][Option.Offset];
  if (Option.Inverted) {
    return Stored == 0 ? 1 : 0;
  }
  return Stored;
}

namespace {

// Lists hold little-endian 16-bit entries, and Index counts entries, not bytes.
UINT16 Entry(const UINT8* List, UINTN Index) {
  return static_cast<UINT16>(List[2 * Index] | (List[2 * Index + 1] << 8));
}
// Writes the low byte first, mirroring Entry.
VOID SetEntry(UINT8* List, UINTN Index, UINT16 Value) {
  List[2 * Index] = static_cast<UINT8>(Value);
  List[2 * Index + 1] = static_cast<UINT8>(Value >> 8);
}

// Puts Value at Position: the first entry from From on that holds Value takes the entry's old
// value, so a device already in the list trades places instead of being duplicated.
VOID MoveTo(UINT8* List, UINTN Count, UINTN Position, UINTN From, UINT16 Value) {
  for (UINTN Index = From; Index < Count; Index++) {
    if (Entry(List, Index) == Value) {
      SetEntry(List, Index, Entry(List, Position));
      break;
    }
  }
  // Position is overwritten only after the loop has copied its old value into the matching entry.
  // Example: with list [3,5,7], MoveTo(pos 0, from 0, value 7) gives [7,5,3]. When no entry
  // matches, the old value at Position is simply replaced.
  SetEntry(List, Position, Value);
}

} // namespace

// The requested boot mode picks the UEFI or the legacy list, its length and its marker. A Pb or Sb
// equal to the marker writes the marker itself. A smaller value moves that device into position 0
// or 1. A larger value leaves the position as it is. In legacy mode the Request bytes themselves
// are rewritten.
VOID ReorderBootPriority(UINT8* SetupData, UINT8* Request) {
  const BOOLEAN Uefi = Request[kBiosConfigBootMode] != 0;
  UINT8* List = &SetupData[Uefi ? kSetupUefiPriority : kSetupLegacyPriority];
  const UINTN Count = Uefi ? kUefiEntries : kLegacyEntries;
  const UINT16 Marker = Uefi ? kRecordMarker : kLegacyMarker;
  if (!Uefi) {
    // The record's 8 has no place in the legacy list; its marker 9 is the list's 8.
    for (UINTN Byte = kBiosConfigPb; Byte <= kBiosConfigSb; Byte++) {
      // 0xFF is above any marker, so a record 8 becomes "no request". This test comes before the
      // 9-to-8 mapping; in the other order, a translated marker would be wiped as well.
      if (Request[Byte] == 8) {
        Request[Byte] = 0xFF;
      }
      if (Request[Byte] == kRecordMarker) {
        Request[Byte] = kLegacyMarker;
      }
    }
  }
  // Widened to UINT16 so the values compare directly with list entries.
  const UINT16 Pb = Request[kBiosConfigPb];
  const UINT16 Sb = Request[kBiosConfigSb];

  if (Pb == Marker) {
    SetEntry(List, 0, Marker);
  } else if (Pb < Marker && Pb != Entry(List, 0)) {
    MoveTo(List, Count, 0, 0, Pb);
  }
  // When the first entry was not requested, the device asked for second may stand first: the
  // search then covers position 0 too, so that device moves instead of being copied.
  const UINTN SearchFrom = Pb > Marker ? 0 : 1;
  // A second choice equal to the first is dropped, since that device already stands first.
  if (Sb == Marker) {
    SetEntry(List, 1, Marker);
  } else if (Sb < Marker && Sb != Entry(List, 1) && Sb != Pb) {
    MoveTo(List, Count, 1, SearchFrom, Sb);
  }
}

// Reads the three variables into stack copies and applies each table option whose requested value
// differs and is allowed. It then reorders boot priority and writes the copies back with the
// attributes they were read with. A reset class reaches *ResetType only when its variable was
// written successfully. If either of the first two reads fails, nothing is written and *ResetType
// is unchanged.
VOID ValidateAndApply(UINT8* Request, UINT8* ResetType) {
  UINT8 SystemConfigurationData[kSystemConfigurationSize];
  UINT8 SetupDataBuffer[kSetupDataSize];
  UINT8 NetworkStackData[kNetworkStackSize];
  UINT32 SystemAttributes = 0, SetupAttributes = 0, NetworkAttributes = 0;

  DebugPrint(DEBUG_INFO,
             "[VYR] Validate the configuration and set valid BIOS configuration to NVRAM.\n");
  EFI_STATUS Status = ReadSetupVariable(u"IntelSetup", &gSetupGuid, kSystemConfigurationSize,
                                        SystemConfigurationData, &SystemAttributes);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] Get system configuration from NVRAM Fail,Status=%r\n", Status);
    return;
  }
  Status =
      ReadSetupVariable(u"Setup", &gSetupGuid, kSetupDataSize, SetupDataBuffer, &SetupAttributes);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] Get setup data from NVRAM Fail,Status=%r\n", Status);
    return;
  }
  DebugPrint(DEBUG_INFO, "[VYR] Get current BIOS configuration success, and then validate the "
                         "requested configuration.\n");
  // An unreadable network stack variable leaves its option alone: the buffer was never filled.
  const BOOLEAN HaveNetworkStack =
      !EFI_ERROR(ReadSetupVariable(u"NetworkStackVar", &gNetworkStackVarGuid, kNetworkStackSize,
                                   NetworkStackData, &NetworkAttributes));

  // The order must match the buffer identifiers, because both Buffers and Needed are indexed by
  // them.
  UINT8* const Buffers[3] = {SystemConfigurationData, SetupDataBuffer, NetworkStackData};
  // Resets are collected per variable and count only once that variable is written.
  UINT8 Needed[3] = {0, 0, 0};
  for (UINTN Index = 0; Index < gConfigOptionCount; Index++) {
    const CONFIG_OPTION& Option = gConfigOptions[Index];
    if (Option.Buffer == NetworkStackSetupData && !HaveNetworkStack) {
      continue;
    }
    const UINT8 Want = Request[Option.Byte];
    // Want > 63 is tested before the shift, since shifting 1ULL by 64 or more is undefined.
    // Example: for row 10 a request of 5 passes (bit 5 is set); 4 or 0xFF is skipped.
    if (Want == ConfigValue(Option, Buffers) || Want > 63 ||
        (Option.Allowed & (1ULL << Want)) == 0) {
      continue;
    }
    // The inverse mapping of ConfigValue, so an inverted option stores 0 for a requested 1.
    Buffers[Option.Buffer][Option.Offset] = Option.Inverted ? (Want == 0 ? 1 : 0) : Want;
    // Classes combine by OR. For example, options of class 1 and class 2 in one variable give 3.
    Needed[Option.Buffer] |= Option.ResetClass;
  }

  DebugPrint(DEBUG_INFO, "Set Bios Config: BootMode %x, PB %x, SB %x\n",
             Request[kBiosConfigBootMode], Request[kBiosConfigPb], Request[kBiosConfigSb]);
  // Runs after the table loop and adds no reset class. It reads the requested boot mode, not the
  // stored one. Its legacy translation of Request happens after the print above.
  ReorderBootPriority(SetupDataBuffer, Request);
  // Shows every collected class, even those a later failed write will leave out.
  DebugPrint(DEBUG_INFO, "[VYR] Validate complete, ResetType=%x\n",
             static_cast<UINT8>(*ResetType | Needed[0] | Needed[1] | Needed[2]));

  // All variables are written even when no option changed.
  Status = RuntimeServices->SetVariable(u"IntelSetup", &gSetupGuid, SystemAttributes,
                                        kSystemConfigurationSize, SystemConfigurationData);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] Set valid system configuration to NVRAM Fail,Status=%r\n",
               Status);
  } else {
    *ResetType |= Needed[SystemConfiguration];
  }
  Status = RuntimeServices->SetVariable(u"Setup", &gSetupGuid, SetupAttributes, kSetupDataSize,
                                        SetupDataBuffer);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] Set valid setup data to NVRAM Fail,Status=%r\n", Status);
  } else {
    *ResetType |= Needed[SetupData];
  }
  // Skipped when the read failed, so a never-filled buffer is never written.
  if (HaveNetworkStack) {
    Status = RuntimeServices->SetVariable(u"NetworkStackVar", &gNetworkStackVarGuid,
                                          NetworkAttributes, kNetworkStackSize, NetworkStackData);
    if (EFI_ERROR(Status)) {
      DebugPrint(DEBUG_INFO, "[VYR] Set valid network stack data to NVRAM Fail,Status=%r\n",
                 Status);
    } else {
      *ResetType |= Needed[NetworkStackSetupData];
    }
  }
}
