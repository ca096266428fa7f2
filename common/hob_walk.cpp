#include "common/hob_walk.h"

const EFI_HOB_GUID_TYPE* GetFirstGuidHob(const VOID* HobStart, const EFI_GUID* Name) {
  const EFI_HOB_GENERIC_HEADER* Hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(HobStart);
  while (Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST &&
         Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER)) {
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
