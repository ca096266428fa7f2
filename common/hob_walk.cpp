#include "common/hob_walk.h"

const EFI_HOB_GUID_TYPE* GetFirstGuidHob(const VOID* HobStart, const EFI_GUID* Name) {
  const EFI_HOB_GENERIC_HEADER* Hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(HobStart);
  // The handoff HOB that starts the list says where its end-of-list HOB lies; no HOB that would
  // run past it is read.
  const UINT8* End = nullptr;
  if (Hob != nullptr && Hob->HobType == EFI_HOB_TYPE_HANDOFF &&
      Hob->HobLength >= sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    End = reinterpret_cast<const UINT8*>(static_cast<UINTN>(
        reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(Hob)->EfiEndOfHobList));
  }
  while (Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST &&
         Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER) &&
         (End == nullptr || reinterpret_cast<const UINT8*>(Hob) + Hob->HobLength <= End)) {
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        Hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      const EFI_HOB_GUID_TYPE* GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(Hob);
      if (CompareGuid(&GuidHob->Name, Name)) {
        return GuidHob;
      }
    }
    Hob = NextHob(Hob);
  }
  return nullptr;
}
