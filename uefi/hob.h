// Hand-off blocks (HOBs): the records that PEI leaves for DXE in one contiguous list. Every HOB
// starts with the generic header; the list ends with a header of type END_OF_HOB_LIST. Lengths
// include the header. The layouts are the same on IA32 and x64 (all wide fields are 64-bit).
#pragma once

#include "uefi/base.h"

typedef UINT32 EFI_BOOT_MODE;

#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_FV 0x0005
#define EFI_HOB_TYPE_CPU 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL 0x0007
#define EFI_HOB_TYPE_FV2 0x0009
#define EFI_HOB_TYPE_UEFI_CAPSULE 0x000B
#define EFI_HOB_TYPE_FV3 0x000C
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header is 8 bytes");
static_assert(offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2, "HobLength");

// The first HOB of the list: where PEI memory lies and where the list ends.
#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version) == 8, "PHIT Version");
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12, "PHIT BootMode");
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16, "PHIT EfiMemoryTop");
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48, "PHIT EfiEndOfHobList");
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT is 56 bytes");

// A GUID-named HOB: the owner's data follows the name directly.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB Name");
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");

inline const EFI_HOB_GENERIC_HEADER* NextHob(const EFI_HOB_GENERIC_HEADER* Hob) {
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<const UINT8*>(Hob) +
                                                         Hob->HobLength);
}

// Data of a GUID HOB and its size in bytes.
inline const VOID* GuidHobData(const EFI_HOB_GUID_TYPE* Hob) {
  return Hob + 1;
}
inline UINTN GuidHobDataSize(const EFI_HOB_GUID_TYPE* Hob) {
  return Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
}
