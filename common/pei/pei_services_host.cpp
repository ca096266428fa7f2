// Host build: the simulator hands the PEI services table pointer to the module before its entry
// point runs, in place of the slot below the IDT.
#include "common/pei/pei_runtime.h"

static const EFI_PEI_SERVICES** gHostPeiServices;

extern "C" __attribute__((visibility("default"))) VOID
HostSetPeiServices(const EFI_PEI_SERVICES** PeiServices) {
  gHostPeiServices = PeiServices;
}

const EFI_PEI_SERVICES** GetPeiServices() {
  return gHostPeiServices;
}
