// MemTestSmm entry: the SMRAM ranges, the mailbox, the software-SMI handler and the protocol
// that tells clients where the mailbox is.
#include "common/memory.h"
#include "common/module_globals.h"
#include "common/smm_pool.h"
#include "mem_test_smm/mem_test_smm.h"
#include "uefi/guids.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, FALSE};

MEM_TEST_MAILBOX* gMailbox;
BOOLEAN gLocked;

static EFI_SMM_SYSTEM_TABLE2* LocateSmst() {
  EFI_SMM_BASE2_PROTOCOL* SmmBase = nullptr;
  if (EFI_ERROR(BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr,
                                             reinterpret_cast<VOID**>(&SmmBase)))) {
    return nullptr;
  }
  EFI_SMM_SYSTEM_TABLE2* Table = nullptr;
  if (EFI_ERROR(SmmBase->GetSmstLocation(SmmBase, &Table))) {
    return nullptr;
  }
  return Table;
}

// Reads the SMRAM ranges into a block from the SMM pool.
static EFI_STATUS ReadSmramRanges() {
  EFI_SMM_ACCESS2_PROTOCOL* Access = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gEfiSmmAccess2ProtocolGuid, nullptr,
                                                   reinterpret_cast<VOID**>(&Access));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = 0;
  Status = Access->GetCapabilities(Access, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // Without SMRAM ranges no pointer could be checked: the service cannot be offered.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  if (Size < sizeof(EFI_SMRAM_DESCRIPTOR)) {
    return EFI_NOT_FOUND;
  }
  auto* Ranges = static_cast<EFI_SMRAM_DESCRIPTOR*>(SmmAllocatePool(Size));
  if (Ranges == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Recorded before the second call, so that a failure frees the block through the right pool.
  SmramRanges = Ranges;
  SmramRangeCount = Size / sizeof(EFI_SMRAM_DESCRIPTOR);
  return Access->GetCapabilities(Access, &Size, Ranges);
}

static EFI_STATUS RegisterHandler(EFI_SMM_SW_DISPATCH2_PROTOCOL** Dispatch, EFI_HANDLE* Handle) {
  EFI_SMM_SYSTEM_TABLE2* Table = LocateSmst();
  if (Table == nullptr ||
      EFI_ERROR(Table->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, nullptr,
                                         reinterpret_cast<VOID**>(Dispatch)))) {
    return EFI_UNSUPPORTED;
  }
  EFI_SMM_SW_REGISTER_CONTEXT Context = {MEM_TEST_SW_SMI_VALUE};
  if (EFI_ERROR((*Dispatch)->Register(*Dispatch, MemTestSmiHandler, &Context, Handle))) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  LibraryInit(Image, Table);

  EFI_SMM_BASE2_PROTOCOL* SmmBase = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr,
                                                   reinterpret_cast<VOID**>(&SmmBase));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN InSmram = FALSE;
  SmmBase->InSmm(SmmBase, &InSmram);
  if (!InSmram) {
    // Started as an ordinary driver there is no SMM pool for the ranges and no handler could be
    // registered: a mailbox nobody serves would only mislead a client.
    return EFI_UNSUPPORTED;
  }
  Status = SmmBase->GetSmstLocation(SmmBase, &Smst);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_SMM_SW_DISPATCH2_PROTOCOL* Dispatch = nullptr;
  EFI_HANDLE DispatchHandle = nullptr;
  VOID* Interface = nullptr;
  Status = ReadSmramRanges();
  if (!EFI_ERROR(Status)) {
    Status = BootServices->AllocatePool(EfiRuntimeServicesData, sizeof(MEM_TEST_MAILBOX),
                                        reinterpret_cast<VOID**>(&gMailbox));
  }
  if (!EFI_ERROR(Status)) {
    ZeroMem(gMailbox, sizeof(MEM_TEST_MAILBOX));
    // The mailbox is shared with code outside SMM; one that fell inside SMRAM would hand that
    // code a window into it.
    if (OverlapsSmram(reinterpret_cast<UINTN>(gMailbox), sizeof(MEM_TEST_MAILBOX))) {
      Status = EFI_ACCESS_DENIED;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = RegisterHandler(&Dispatch, &DispatchHandle);
  }
  if (!EFI_ERROR(Status)) {
    Status = BootServices->AllocatePool(EfiRuntimeServicesData, sizeof(UINT64), &Interface);
  }
  if (!EFI_ERROR(Status)) {
    gMailbox->Revision = MEM_TEST_MAILBOX_REVISION;
    *static_cast<UINT64*>(Interface) = reinterpret_cast<UINTN>(gMailbox);
    EFI_HANDLE Handle = nullptr;
    Status = BootServices->InstallProtocolInterface(&Handle, &gEfiMemTestSmmProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, Interface);
  }
  if (!EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }

  // A failed entry leaves nothing behind: a handler left registered would call into an image
  // that is unloaded, over a mailbox that is freed.
  if (DispatchHandle != nullptr) {
    Dispatch->UnRegister(Dispatch, DispatchHandle);
  }
  if (Interface != nullptr) {
    BootServices->FreePool(Interface);
  }
  if (gMailbox != nullptr) {
    BootServices->FreePool(gMailbox);
    gMailbox = nullptr;
  }
  if (SmramRanges != nullptr) {
    // The block came from the SMM pool; after a failed read its contents cannot tell where it
    // lies, so it goes straight back there.
    Smst->SmmFreePool(const_cast<EFI_SMRAM_DESCRIPTOR*>(SmramRanges));
    SmramRanges = nullptr;
    SmramRangeCount = 0;
  }
  return Status;
}
