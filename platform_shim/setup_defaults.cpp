/*
 * Fills in the platform's setup variables on a machine where they are missing. For each entry of
 * gSetupDefaults, a size-only GetVariable probe decides whether the variable exists. A missing one
 * is built as a zeroed buffer of its size, gets the entry's listed bytes written at their offsets,
 * and is stored with SetVariable. Created and failed variables are counted.
 */
#include "platform_shim/setup_defaults.h"

#include "common/debug.h"
#include "common/memory.h"
#include "common/module_globals.h"
#include "common/pool.h"
#include "uefi/guids.h"

// "Setup": boot mode UEFI, CSM and network options, the boot priorities (legacy from 0x29B,
// UEFI from 0x2BB, 16-bit entries in order).
static const SETUP_BYTE kSetupBytes[] = {
    {0x001, 1}, {0x006, 1}, {0x007, 1}, {0x008, 1}, {0x00A, 1}, {0x00B, 1}, {0x191, 2},
    {0x192, 1}, {0x193, 1}, {0x194, 1}, {0x195, 1}, {0x29A, 1}, {0x29D, 1}, {0x29F, 2},
    {0x2A1, 3}, {0x2A3, 4}, {0x2A5, 5}, {0x2A7, 6}, {0x2A9, 7}, {0x2BD, 1}, {0x2BF, 2},
    {0x2C1, 3}, {0x2C3, 4}, {0x2C5, 5}, {0x2C7, 6}, {0x2C9, 7}, {0x2CB, 8}};
static const SETUP_BYTE kIntelSetupBytes[] = {{0x064, 1},  {0x071, 1}, {0x076, 1}, {0x080, 1},
                                              {0x086, 1},  {0x08A, 1}, {0x0B7, 1}, {0x10E3, 1},
                                              {0x1178, 1}, {0x13A0, 1}};
static const SETUP_BYTE kNetworkStackBytes[] = {{0, 1}, {1, 1}, {4, 1}, {6, 3}};
static const SETUP_BYTE kServerSetupBytes[] = {{0, 1}};
static const SETUP_BYTE kBootOptionPolicyBytes[] = {{0, 1}};

// Expands to the table and its entry count, cast to UINT8 to fit ByteCount; kSetupBytes gives 27.
#define BYTES(Table) Table, static_cast<UINT8>(sizeof(Table) / sizeof(Table[0]))

const SETUP_DEFAULT gSetupDefaults[] = {
    {u"Setup", gSetupGuid, 1081, BYTES(kSetupBytes)},
    {u"IntelSetup", gSetupGuid, 6394, BYTES(kIntelSetupBytes)},
    {u"NetworkStackVar", gNetworkStackVarGuid, 7, BYTES(kNetworkStackBytes)},
    {u"ServerSetup", gServerSetupGuid, 1029, BYTES(kServerSetupBytes)},
    {u"UefiBootOptionPolicy", gUefiBootOptionPolicyGuid, 1, BYTES(kBootOptionPolicyBytes)},
};
const UINTN gSetupDefaultCount = sizeof(gSetupDefaults) / sizeof(gSetupDefaults[0]);

UINTN CreateMissingSetupVariables(UINTN* Failed) {
  UINTN Created = 0;
  *Failed = 0;
  for (UINTN I = 0; I < gSetupDefaultCount; I++) {
    const SETUP_DEFAULT& D = gSetupDefaults[I];
    EFI_GUID Guid = D.Guid;
    UINTN Size = 0;
    UINT32 Attributes = 0;
    // With Size 0 and no buffer, an existing variable answers EFI_BUFFER_TOO_SMALL; only
    // EFI_NOT_FOUND leads to creation, so any other error leaves the variable untouched.
    EFI_STATUS Status = RuntimeServices->GetVariable(const_cast<CHAR16*>(D.Name), &Guid,
                                                     &Attributes, &Size, nullptr);
    if (Status != EFI_NOT_FOUND) {
      continue; // present (EFI_BUFFER_TOO_SMALL), or not ours to decide
    }
    UINT8* Data = static_cast<UINT8*>(AllocateZeroPool(D.Size));
    if (Data == nullptr) {
      DebugPrint(DEBUG_ERROR, "[VYR] Platform: no pool for %s\n", D.Name);
      (*Failed)++;
      continue;
    }
    for (UINTN B = 0; B < D.ByteCount; B++) {
      // Offsets at or past D.Size are skipped, so no entry writes outside the buffer; 0x13A0
      // (5024) lies within IntelSetup's 6394 bytes.
      if (D.Bytes[B].Offset < D.Size) {
        Data[D.Bytes[B].Offset] = D.Bytes[B].Value;
      }
    }
    Status = RuntimeServices->SetVariable(const_cast<CHAR16*>(D.Name), &Guid,
                                          SETUP_VARIABLE_ATTRIBUTES, D.Size, Data);
    FreePool(Data);
    if (EFI_ERROR(Status)) {
      DebugPrint(DEBUG_ERROR, "[VYR] Platform: create %s: %r\n", D.Name, Status);
      (*Failed)++;
    } else {
      Created++;
    }
  }
  // Variables that already exist, or whose probe failed otherwise, are counted neither as created
  // nor as failed.
  return Created;
}
