/*
 * Builds and walks a HOB list in one zeroed, 8-byte-aligned heap block. The constructor writes the
 * handoff HOB with an end-of-list HOB right after it. Create writes each new HOB over the current
 * end-of-list HOB and places a new one after it, updating the handoff HOB's EfiEndOfHobList and
 * EfiFreeMemoryBottom. Describe walks the list from the start up to the end-of-list HOB.
 */
#include "sim/core/hob_list.h"

#include <cstring>
#include <stdexcept>

#include "sim/core/guid_util.h"

namespace sim {

static EFI_PHYSICAL_ADDRESS Address(const void* Pointer) {
  return reinterpret_cast<uintptr_t>(Pointer);
}

HobList::HobList(size_t Capacity, EFI_BOOT_MODE BootMode)
    : Memory_(new UINT64[Capacity / 8]()), Capacity_(Capacity / 8 * 8) {
  // The constructor always writes these two HOBs, so a smaller block is refused.
  if (Capacity_ < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER)) {
    throw std::invalid_argument("a HOB list needs room for the handoff and end-of-list HOBs");
  }
  EFI_HOB_HANDOFF_INFO_TABLE* Phit = Handoff();
  Phit->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit->BootMode = BootMode;
  Phit->EfiMemoryBottom = Address(Memory_.get());
  Phit->EfiMemoryTop = Phit->EfiMemoryBottom + Capacity_;
  Phit->EfiFreeMemoryTop = Phit->EfiMemoryTop;
  auto* EndHob = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Phit + 1);
  *EndHob = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  Phit->EfiEndOfHobList = Address(EndHob);
  Phit->EfiFreeMemoryBottom = Address(EndHob + 1);
}

EFI_HOB_HANDOFF_INFO_TABLE* HobList::Handoff() const {
  return reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(Memory_.get());
}

EFI_HOB_GENERIC_HEADER* HobList::End() const {
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(
      static_cast<uintptr_t>(Handoff()->EfiEndOfHobList));
}

size_t HobList::UsedBytes() const {
  // The end-of-list HOB is counted, so a fresh list reports the handoff size plus one header.
  return reinterpret_cast<const UINT8*>(End() + 1) - reinterpret_cast<const UINT8*>(Start());
}

EFI_STATUS HobList::Create(UINT16 Type, UINT16 Length, VOID** Hob) {
  // Rounds up to a multiple of 8, e.g. 33 becomes 40; in size_t a Length of 0xFFF9 or more reaches
  // 0x10000 and is rejected instead of wrapping.
  const size_t Rounded = (static_cast<size_t>(Length) + 7) & ~static_cast<size_t>(7);
  if (Hob == nullptr || Length < sizeof(EFI_HOB_GENERIC_HEADER) || Rounded > 0xFFFF ||
      Type == EFI_HOB_TYPE_HANDOFF || Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    return EFI_INVALID_PARAMETER;
  }
  // The new HOB overwrites the old end-of-list HOB, whose bytes UsedBytes already counts, so only
  // Rounded more bytes are needed.
  if (UsedBytes() + Rounded > Capacity_) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* NewHob = End();
  // The whole rounded length is cleared, so the padding and the body start at zero.
  std::memset(NewHob, 0, Rounded);
  *NewHob = {Type, static_cast<UINT16>(Rounded), 0};
  auto* EndHob =
      reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<UINT8*>(NewHob) + Rounded);
  *EndHob = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  Handoff()->EfiEndOfHobList = Address(EndHob);
  Handoff()->EfiFreeMemoryBottom = Address(EndHob + 1);
  *Hob = NewHob;
  return EFI_SUCCESS;
}

EFI_STATUS HobList::CreateGuidHob(const EFI_GUID& Name, const void* Data, size_t Size) {
  // Keeps header plus data within 16 bits before the cast below.
  if (Size > 0xFFFF - sizeof(EFI_HOB_GUID_TYPE)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID* Hob = nullptr;
  EFI_STATUS Status = Create(EFI_HOB_TYPE_GUID_EXTENSION,
                             static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + Size), &Hob);
  if (Status == EFI_SUCCESS) {
    auto* GuidHob = static_cast<EFI_HOB_GUID_TYPE*>(Hob);
    GuidHob->Name = Name;
    // With Size 0, Data is never read and may be null.
    if (Size != 0) {
      std::memcpy(GuidHob + 1, Data, Size);
    }
  }
  return Status;
}

std::vector<std::string> HobList::Describe() const {
  std::vector<std::string> Out;
  for (auto* Hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(Start());
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Hob = NextHob(Hob)) {
    std::string What;
    switch (Hob->HobType) {
    case EFI_HOB_TYPE_HANDOFF:
      What = "handoff";
      break;
    case EFI_HOB_TYPE_GUID_EXTENSION:
      What = "GUID " + GuidToString(reinterpret_cast<const EFI_HOB_GUID_TYPE*>(Hob)->Name);
      break;
    case EFI_HOB_TYPE_MEMORY_POOL:
      What = "memory pool";
      break;
    default:
      // Any other type shows its number, e.g. "type 3, 48 bytes".
      What = "type " + std::to_string(Hob->HobType);
    }
    Out.push_back(What + ", " + std::to_string(Hob->HobLength) + " bytes");
  }
  return Out;
}

} // namespace sim
