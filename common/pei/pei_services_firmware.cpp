// Finding the PEI services on the board.
#include "common/pei/pei_runtime.h"

static_assert(sizeof(UINTN) == 4, "the PEI services pointer below the IDT is 32-bit (IA32 PEI)");

const EFI_PEI_SERVICES** GetPeiServices() {
  // The PEI core stores the address of its services-table pointer in the 32-bit slot just below
  // the IDT base, so any PEI code can find it without globals.
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINT32 Base;
  } Idtr;
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  const UINT32 Slot = *reinterpret_cast<const volatile UINT32*>(Idtr.Base - sizeof(UINT32));
  return reinterpret_cast<const EFI_PEI_SERVICES**>(static_cast<UINTN>(Slot));
}
