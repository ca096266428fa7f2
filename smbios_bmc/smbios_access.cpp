// Reading the platform's SMBIOS records: walks by type, bounded field reads and strings.
#include "smbios_bmc/smbios_bmc.h"

VOID StartSmbiosWalk(SMBIOS_WALK* Walk, EFI_SMBIOS_TYPE Type) {
  Walk->Handle = SMBIOS_HANDLE_PI_RESERVED;
  Walk->Type = Type;
  Walk->Finished = FALSE;
}

const SMBIOS_STRUCTURE* NextSmbiosRecord(EFI_SMBIOS_PROTOCOL* Smbios, SMBIOS_WALK* Walk) {
  if (Smbios == nullptr || Walk->Finished) {
    return nullptr;
  }
  EFI_SMBIOS_TYPE Type = Walk->Type;
  EFI_SMBIOS_TABLE_HEADER* Record = nullptr;
  const EFI_STATUS Status = Smbios->GetNext(Smbios, &Walk->Handle, &Type, &Record, nullptr);
  if (EFI_ERROR(Status) || Record == nullptr) {
    Walk->Finished = TRUE;
    return nullptr;
  }
  return Record;
}

UINT8 RecordByte(const SMBIOS_STRUCTURE* Record, UINTN Offset) {
  if (Record == nullptr || Offset + 1 > Record->Length) {
    return 0;
  }
  return reinterpret_cast<const UINT8*>(Record)[Offset];
}

UINT16 RecordWord(const SMBIOS_STRUCTURE* Record, UINTN Offset) {
  if (Record == nullptr || Offset + 2 > Record->Length) {
    return 0;
  }
  return static_cast<UINT16>(RecordByte(Record, Offset) | RecordByte(Record, Offset + 1) << 8);
}

UINT32 RecordDword(const SMBIOS_STRUCTURE* Record, UINTN Offset) {
  if (Record == nullptr || Offset + 4 > Record->Length) {
    return 0;
  }
  return static_cast<UINT32>(RecordWord(Record, Offset)) |
         static_cast<UINT32>(RecordWord(Record, Offset + 2)) << 16;
}

const CHAR8* RecordStrings(const SMBIOS_STRUCTURE* Record) {
  // A Length below the header's own size is malformed; the strings cannot start inside it.
  const UINTN Formatted =
      Record->Length < sizeof(SMBIOS_STRUCTURE) ? sizeof(SMBIOS_STRUCTURE) : Record->Length;
  return reinterpret_cast<const CHAR8*>(Record) + Formatted;
}

EFI_STATUS GetSmbiosString(const CHAR8* StringArea, UINTN Number, CHAR16* Destination,
                           UINTN DestinationSize) {
  if (StringArea == nullptr || Number == 0 || Destination == nullptr ||
      DestinationSize < sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  // Find the start of string Number. Each string ends with a zero byte; a zero byte where a
  // string would start closes the set.
  UINTN At = 0;
  for (UINTN Index = 1; Index < Number; Index++) {
    if (StringArea[At] == 0) {
      return EFI_INVALID_PARAMETER; // beyond the last string
    }
    while (StringArea[At] != 0) {
      if (++At >= kMaxStringSetBytes) {
        return EFI_INVALID_PARAMETER;
      }
    }
    if (++At >= kMaxStringSetBytes) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (StringArea[At] == 0) {
    return EFI_INVALID_PARAMETER; // an empty set, or a number beyond the last string
  }
  // The string must end within the bound before anything is copied.
  UINTN End = At;
  while (StringArea[End] != 0) {
    if (++End >= kMaxStringSetBytes) {
      return EFI_INVALID_PARAMETER;
    }
  }
  const UINTN Room = DestinationSize / sizeof(CHAR16) - 1;
  UINTN Out = 0;
  for (UINTN From = At; From < End && Out < Room; From++) {
    Destination[Out++] = static_cast<UINT8>(StringArea[From]);
  }
  Destination[Out] = 0;
  return EFI_SUCCESS;
}
