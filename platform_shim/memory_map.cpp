#include "platform_shim/memory_map.h"

#include "common/memory.h"
#include "common/module_globals.h"
#include "common/pool.h"
#include "uefi/guids.h"
#include "uefi/hob.h"
#include "uefi/memory_map_hob.h"
#include "uefi/smbios.h"

// One node, four channels with DIMM 0 each; the offsets are the HOB's (uefi/memory_map_hob.h).
static constexpr UINTN kChannels = 4;

// Topology: byte 0 sockets, byte 1 nodes, byte 8 DIMMs per channel. It lives in the driver's
// image, which stays resident.
static UINT8 gTopology[kTopologySize] = {1, 1, 0, 0, 0, 0, 0, 0, 1};

// The length of the HOB list up to and including its end-of-list HOB; 0 when it has none within
// a sane size.
static UINTN HobListLength(const VOID* List) {
  const auto* Hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(List);
  UINTN Length = 0;
  while (Length < 0x1000000 && Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER)) {
    Length += Hob->HobLength;
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return Length;
    }
    Hob = NextHob(Hob);
  }
  return 0;
}

UINTN PublishMemoryMap(EFI_STATUS* Status) {
  *Status = EFI_SUCCESS;
  EFI_SMBIOS_PROTOCOL* Smbios = nullptr;
  EFI_STATUS S = BootServices->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr,
                                              reinterpret_cast<VOID**>(&Smbios));
  if (EFI_ERROR(S) || Smbios == nullptr || HobList == nullptr) {
    *Status = EFI_ERROR(S) ? S : EFI_NOT_FOUND;
    return 0;
  }
  const UINTN OldLength = HobListLength(HobList);
  const UINTN EndHob = sizeof(EFI_HOB_GENERIC_HEADER);
  if (OldLength < EndHob) {
    *Status = EFI_NOT_FOUND;
    return 0;
  }
  // The new list: the old one without its end, the memory-map HOB, a new end.
  auto* List = static_cast<UINT8*>(AllocateZeroPool(OldLength + kMemoryMapHobSize));
  if (List == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return 0;
  }
  CopyMem(List, HobList, OldLength - EndHob);
  UINT8* Map = List + OldLength - EndHob;
  auto* Guid = reinterpret_cast<EFI_HOB_GUID_TYPE*>(Map);
  Guid->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Guid->Header.HobLength = static_cast<UINT16>(kMemoryMapHobSize);
  Guid->Name = gMemoryMapHobGuid;
  auto* End = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Map + kMemoryMapHobSize);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = static_cast<UINT16>(EndHob);

  UINTN Dimms = 0;
  EFI_SMBIOS_HANDLE Handle = 0xFFFE;
  for (;;) {
    EFI_SMBIOS_TYPE Type = 17;
    EFI_SMBIOS_TABLE_HEADER* Record = nullptr;
    if (EFI_ERROR(Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr)) || Record == nullptr ||
        Dimms == kChannels) {
      break;
    }
    const UINT8* Bytes = reinterpret_cast<const UINT8*>(Record);
    const UINT16 Size =
        Record->Length > SMBIOS_TYPE17_SIZE + 1
            ? static_cast<UINT16>(Bytes[SMBIOS_TYPE17_SIZE] | Bytes[SMBIOS_TYPE17_SIZE + 1] << 8)
            : 0;
    if (Size == 0 || Size == 0xFFFF) {
      continue; // an empty slot or an unknown size
    }
    const UINTN Channel = kHobChannelStride * Dimms;
    Map[Channel + kHobChannelEnabled] = 1;
    Map[Channel + kHobDimmPresent] = 1;
    const UINT16 Speed =
        Record->Length > SMBIOS_TYPE17_SPEED + 1
            ? static_cast<UINT16>(Bytes[SMBIOS_TYPE17_SPEED] | Bytes[SMBIOS_TYPE17_SPEED + 1] << 8)
            : 0;
    Map[kHobNodeByte33] = static_cast<UINT8>(Speed / 100);
    Dimms++;
  }
  Map[kHobNodeEnabled] = Dimms != 0 ? 1 : 0;
  Map[kHobEvenNodesOnly] = 1; // one node per socket

  // The handoff HOB names where the list ends.
  auto* Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(List);
  if (Handoff->Header.HobType == EFI_HOB_TYPE_HANDOFF) {
    Handoff->EfiEndOfHobList = reinterpret_cast<UINTN>(End);
  }
  S = BootServices->InstallConfigurationTable(&gEfiHobListGuid, List);
  if (EFI_ERROR(S)) {
    FreePool(List);
    *Status = S;
    return 0;
  }
  HobList = List;
  EFI_HANDLE Protocol = nullptr;
  S = BootServices->InstallProtocolInterface(&Protocol, &gMemoryTopologyProtocolGuid,
                                             EFI_NATIVE_INTERFACE, gTopology);
  if (EFI_ERROR(S)) {
    *Status = S;
  }
  return Dimms;
}
