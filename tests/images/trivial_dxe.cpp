// A minimal x64 DXE driver built with the module runtime: proof that the toolchain produces an
// image the firmware loads, relocates and enters. Its entry checks, on the real firmware, what the
// runtime relies on: the entry glue's globals, the HOB list it finds, calls through a table of
// absolute pointers (fixed up by the loader's relocation) and the memory helpers. It returns
// EFI_SUCCESS only when all of that holds; otherwise it names the failed check on the console and
// returns EFI_ABORTED, so the shell's load line reports the failure.
#include "common/debug.h"
#include "common/memory.h"
#include "common/module_globals.h"
#include "uefi/hob.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, TRUE};

static UINTN Twice(UINTN Value) {
  return Value * 2;
}
static UINTN PlusSeven(UINTN Value) {
  return Value + 7;
}
// Absolute addresses in initialised data: only correct after the loader applies relocations.
// Volatile, so the calls really go through the table instead of being folded at compile time.
static UINTN (*const volatile kSteps[])(UINTN) = {Twice, PlusSeven, Twice};
static const CHAR16* const kName = u"TrivialDxe";

static EFI_STATUS Fail(const CHAR16* What) {
  if (SystemTable->ConOut != nullptr) {
    SystemTable->ConOut->OutputString(SystemTable->ConOut, kName);
    SystemTable->ConOut->OutputString(SystemTable->ConOut, u": check failed: ");
    SystemTable->ConOut->OutputString(SystemTable->ConOut, What);
    SystemTable->ConOut->OutputString(SystemTable->ConOut, u"\r\n");
  }
  return EFI_ABORTED;
}

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  if (Image != ImageHandle || Table != SystemTable || BootServices != Table->BootServices ||
      RuntimeServices != Table->RuntimeServices ||
      Table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE ||
      BootServices->Hdr.Signature != EFI_BOOT_SERVICES_SIGNATURE) {
    return Fail(u"service-table globals");
  }
  if (PciExpressBaseAddress != 0x80000000ULL) {
    return Fail(u"PciExpressBaseAddress");
  }
  // PI firmware publishes the HOB list; it starts with the hand-off information table.
  const auto* Hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(HobList);
  if (Hob == nullptr || Hob->HobType != EFI_HOB_TYPE_HANDOFF ||
      Hob->HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return Fail(u"HOB list");
  }

  UINTN Value = 1;
  for (auto Step : kSteps) {
    Value = Step(Value);
  }
  if (Value != 18) {
    return Fail(u"relocated function table");
  }

  UINT8 Buffer[24];
  SetMem(Buffer, sizeof(Buffer), 0xA5);
  ZeroMem(Buffer + 1, 10);
  for (UINTN Index = 0; Index < sizeof(Buffer); Index++) {
    Buffer[Index] = static_cast<UINT8>(Buffer[Index] == 0 ? Index : 0xEE);
  }
  CopyMem(Buffer + 3, Buffer + 1, 8); // overlapping, destination above the source
  static const UINT8 kExpected[12] = {0xEE, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
  for (UINTN Index = 0; Index < sizeof(kExpected); Index++) {
    if (Buffer[Index] != kExpected[Index]) {
      return Fail(u"memory helpers");
    }
  }

  // No debug-print service on a stock firmware: the print must return quietly.
  DebugPrint(DEBUG_INFO, "TrivialDxe loaded\n");
  return EFI_SUCCESS;
}
