// A minimal IA32 PEI module built with the PEI form of the runtime: proof that the IA32 toolchain
// links a relocatable PE32 image with the PEI entry point, and that the PEI services layout holds
// on IA32 (uefi/pei.h asserts it while this file compiles).
#include "common/pei/pei_runtime.h"

static UINTN Twice(UINTN Value) {
  return Value * 2;
}
static UINTN PlusSeven(UINTN Value) {
  return Value + 7;
}
// Absolute addresses in initialised data, so the image needs base relocations.
static UINTN (*const volatile kSteps[])(UINTN) = {Twice, PlusSeven, Twice};

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES** PeiServices) {
  (void)FileHandle;
  if (PeiServices == nullptr || (*PeiServices)->Hdr.Signature != PEI_SERVICES_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Value = 1;
  for (auto Step : kSteps) {
    Value = Step(Value);
  }
  UINT8 Buffer[12];
  ZeroMem(Buffer, sizeof(Buffer));
  SetMem(Buffer, 4, static_cast<UINT8>(Value));
  CopyMem(Buffer + 2, Buffer, 8);
  DebugPrint(DEBUG_INFO, "TrivialPei: %d\n", Buffer[5]);
  return GetPeiServices() == PeiServices ? EFI_SUCCESS : EFI_NOT_FOUND;
}
