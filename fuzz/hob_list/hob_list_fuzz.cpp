// libFuzzer target: GUID HOB look-ups on HOB lists whose content comes from the fuzzer.
//
// The list is laid out as PEI leaves it: a handoff HOB whose EfiEndOfHobList names the
// end-of-list HOB, the fuzzer's bytes as the HOBs in between, then the end-of-list HOB, in a
// buffer of exactly that size (AddressSanitizer catches any read outside it). For every input the
// target checks that GetFirstGuidHob finds what a plain walk bounded by the end HOB finds, for a
// name taken from the input and for the BMC status HOB's name, and reads the found HOB's data
// the way the modules' HOB readers do.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bmc_status_bridge/bmc_status_hob.h"
#include "common/hob_walk.h"

namespace {

// The first GUID HOB named Name, walking the list as a reader that knows where it ends would.
const EFI_HOB_GUID_TYPE* Reference(const uint8_t* List, size_t EndOffset, const EFI_GUID& Name) {
  size_t At = 0;
  for (;;) { // At never passes EndOffset, where the end-of-list HOB lies
    EFI_HOB_GENERIC_HEADER H;
    std::memcpy(&H, List + At, sizeof(H));
    if (H.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || H.HobLength < sizeof(H) ||
        At + H.HobLength > EndOffset) {
      return nullptr;
    }
    if (H.HobType == EFI_HOB_TYPE_GUID_EXTENSION && H.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        std::memcmp(List + At + 8, &Name, sizeof(Name)) == 0) {
      return reinterpret_cast<const EFI_HOB_GUID_TYPE*>(List + At);
    }
    At += H.HobLength;
  }
  return nullptr;
}

void Check(const std::vector<uint8_t>& List, size_t EndOffset, const EFI_GUID& Name) {
  const EFI_HOB_GUID_TYPE* Found = GetFirstGuidHob(List.data(), &Name);
  if (Found != Reference(List.data(), EndOffset, Name)) {
    std::fprintf(stderr, "hob list fuzz: GetFirstGuidHob found another HOB than the walk\n");
    std::abort();
  }
  if (Found != nullptr) {
    // What a reader does with it: the data, by the size the HOB gives.
    const auto* Data = static_cast<const uint8_t*>(GuidHobData(Found));
    volatile uint8_t Sum = 0;
    for (UINTN I = 0; I < GuidHobDataSize(Found); I++) {
      Sum = static_cast<uint8_t>(Sum + Data[I]);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The first 16 bytes name the HOB looked for; the rest are the HOBs (padded to 8 bytes, as
  // every HOB length is a multiple of 8 in a list PEI builds; odd lengths in the input still
  // reach the walk through the HOB headers).
  EFI_GUID Name = {};
  const size_t NameBytes = Size < sizeof(Name) ? Size : sizeof(Name);
  std::memcpy(&Name, Data, NameBytes);
  Data += NameBytes;
  Size -= NameBytes;

  const size_t Body = (Size + 7) & ~size_t(7);
  const size_t EndOffset = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + Body;
  std::vector<uint8_t> List(EndOffset + sizeof(EFI_HOB_GENERIC_HEADER), 0);
  EFI_HOB_HANDOFF_INFO_TABLE Phit = {};
  Phit.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(Phit), 0};
  Phit.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit.EfiEndOfHobList = reinterpret_cast<uintptr_t>(List.data() + EndOffset);
  std::memcpy(List.data(), &Phit, sizeof(Phit));
  if (Size != 0) {
    std::memcpy(List.data() + sizeof(Phit), Data, Size);
  }
  const EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(End), 0};
  std::memcpy(List.data() + EndOffset, &End, sizeof(End));

  Check(List, EndOffset, Name);
  Check(List, EndOffset, gVyrBmcPeiTestStatusHobGuid);
  return 0;
}
