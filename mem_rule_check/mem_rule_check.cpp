// MemRuleCheck: a UEFI application that reports whether memory-test leftovers remain and whether
// the memory controller's decode rules translate every rank back to itself. It changes nothing:
// it reads variables, looks for protocols, asks the BMC one question, reads the memory map and
// reads the decode registers. Each check prints its result and returns a status that nobody
// combines; a failed check never stops the next.
#include "common/console_print.h"
#include "common/memory.h"
#include "common/module_globals.h"
#include "common/pool.h"
#include "mem_rule_check/address_map.h"
#include "uefi/guids.h"
#include "uefi/protocols.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, FALSE};

static const CHAR16 kIntelSetupName[] = u"IntelSetup";
static const CHAR16 kIntelSetupBackupName[] = u"IntelSetup_ZBB";
static const CHAR16 kMemTestSetupName[] = u"MemTestSetup";
static constexpr UINTN kIntelSetupSize = 6394;

static EFI_STATUS CheckSetupDump() {
  UINT8 Data[kIntelSetupSize];
  UINTN Size = sizeof(Data);
  UINT32 Attributes = 0;
  EFI_STATUS Status =
      RuntimeServices->GetVariable(kIntelSetupName, &gSetupGuid, &Attributes, &Size, Data);
  if (EFI_ERROR(Status)) {
    ConsolePrint("Fail to read variable IntelSetup\n");
    return EFI_SUCCESS;
  }
  ConsolePrint("Dump IntelSetup Data:");
  for (UINTN Index = 0; Index < Size && Index < sizeof(Data); Index++) {
    if (Index % 16 == 0) {
      ConsolePrint("\n");
    }
    ConsolePrint("%02x ", Data[Index]);
  }
  ConsolePrint("\n");
  ConsolePrint("Dump IntelSetup Data Done\n");
  return EFI_SUCCESS;
}

static EFI_STATUS CheckBmcQuery() {
  EFI_IPMI_TRANSPORT* Transport = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gEfiDxeIpmiTransportProtocolGuid, nullptr,
                                                   reinterpret_cast<VOID**>(&Transport));
  if (EFI_ERROR(Status)) {
    ConsolePrint("Fail to locate EFI_IPMI_TRANSPORT\n");
    return Status;
  }
  static const UINT8 Request[7] = {0xE6, 0x2B, 0x00, 0x00, 0xC8, 0x00, 0x00};
  UINT8 Response[8];
  UINT8 ResponseSize = 4;
  ZeroMem(Response, sizeof(Response));
  Status = Transport->SendIpmiCommand(Transport, IPMI_NETFN_OEM, 0, 0x02, Request, sizeof(Request),
                                      Response, &ResponseSize);
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  return (Response[0] & 1) != 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// The variable exists when GetVariable finds it, whatever its size.
static BOOLEAN VariableExists(const CHAR16* Name, const EFI_GUID* Guid, UINTN Size) {
  UINT8 Data[kIntelSetupSize];
  UINT32 Attributes = 0;
  const EFI_STATUS Status = RuntimeServices->GetVariable(Name, Guid, &Attributes, &Size, Data);
  return Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL;
}

static EFI_STATUS CheckMemTestSetupAbsent() {
  if (VariableExists(kMemTestSetupName, &gMemTestSetupGuid, 1)) {
    ConsolePrint("Sad to meet variable MemTestSetup\n");
    return EFI_UNSUPPORTED;
  }
  ConsolePrint("MemTest Setup Data check PASS\n");
  return EFI_SUCCESS;
}

static EFI_STATUS CheckSetupBackupAbsent() {
  if (VariableExists(kIntelSetupBackupName, &gSetupGuid, kIntelSetupSize)) {
    ConsolePrint("Sad to meet variable IntelSetup_ZBB\n");
    return EFI_UNSUPPORTED;
  }
  ConsolePrint("MemTest Intel Setup backup check PASS\n");
  return EFI_SUCCESS;
}

static EFI_STATUS CheckMemTestProtocolAbsent() {
  VOID* Interface = nullptr;
  if (BootServices->LocateProtocol(&gEfiMemTestSmmProtocolGuid, nullptr, &Interface) ==
      EFI_SUCCESS) {
    ConsolePrint("Sad to meet protocol gEfiMemTestSmmProtocolGuid\n");
    return EFI_UNSUPPORTED;
  }
  ConsolePrint("MemTest SMM protocol check PASS\n");
  return EFI_SUCCESS;
}

// Prints the map with the firmware's stride, never the size this application was built with. A
// stride shorter than the fields shown would read past the map (and zero would divide by zero):
// such a map is reported, not walked.
static VOID PrintMemoryMap(const UINT8* Map, UINTN BufferSize, UINTN MapSize,
                           UINTN DescriptorSize) {
  if (DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || MapSize > BufferSize) {
    ConsolePrint("%a: Bad memory map: descriptor size %d, map size %d\n", "check_memrules",
                 static_cast<UINT32>(DescriptorSize), static_cast<UINT32>(MapSize));
    return;
  }
  ConsolePrint("================Memory Map Dump====================\n");
  const UINTN Count = MapSize / DescriptorSize;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_MEMORY_DESCRIPTOR D;
    CopyMem(&D, Map + Index * DescriptorSize, sizeof(D));
    ConsolePrint("%d 0x%08X%08X 0x%08X%08X - %d 0x%08X%08X\n", static_cast<UINT32>(Index + 1),
                 static_cast<UINT32>(D.PhysicalStart >> 32), static_cast<UINT32>(D.PhysicalStart),
                 static_cast<UINT32>(D.NumberOfPages >> 32), static_cast<UINT32>(D.NumberOfPages),
                 D.Type, static_cast<UINT32>(D.Attribute >> 32), static_cast<UINT32>(D.Attribute));
  }
  ConsolePrint("====================================================\n");
}

static EFI_STATUS CheckMemRules() {
  UINTN MapSize = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 DescriptorVersion = 0;
  EFI_STATUS Status =
      BootServices->GetMemoryMap(&MapSize, nullptr, &MapKey, &DescriptorSize, &DescriptorVersion);
  if (EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  MapSize += 1024;
  const UINTN BufferSize = MapSize;
  UINT8* Map = static_cast<UINT8*>(AllocateZeroPool(BufferSize));
  if (Map == nullptr) {
    ConsolePrint("%a: Allocate Pool for Memory Descriptor 0x%x fail\n", "check_memrules",
                 static_cast<UINT32>(BufferSize));
    return EFI_OUT_OF_RESOURCES;
  }
  Status = BootServices->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map),
                                      &MapKey, &DescriptorSize, &DescriptorVersion);
  if (EFI_ERROR(Status)) {
    ConsolePrint("%a: Fail to get memory map\n", "check_memrules");
    FreePool(Map);
    return EFI_SUCCESS;
  }
  // A map that cannot be walked is reported; the decode rules are still checked.
  PrintMemoryMap(Map, BufferSize, MapSize, DescriptorSize);

  HOST* Host = nullptr;
  Status = BootServices->AllocatePool(EfiRuntimeServicesData, sizeof(HOST),
                                      reinterpret_cast<VOID**>(&Host));
  if (EFI_ERROR(Status) || Host == nullptr) {
    ConsolePrint("Fail to allocate memory for Host\n");
    FreePool(Map);
    return EFI_SUCCESS;
  }
  Status = ScanAddressMap(Host);
  if (EFI_ERROR(Status)) {
    ConsolePrint("Scan address map fail (%d)\n", static_cast<INT32>(static_cast<UINT32>(Status)));
  }
  DumpAddressMap(Host);
  FreePool(Map);
  FreePool(Host);
  return EFI_SUCCESS;
}

typedef EFI_STATUS (*RULE_CHECK)();

// The application's whole work: each check in turn; a failed check never stops the next.
static const RULE_CHECK kRuleChecks[] = {CheckSetupDump,
                                         CheckBmcQuery,
                                         CheckMemTestSetupAbsent,
                                         CheckSetupBackupAbsent,
                                         CheckMemTestProtocolAbsent,
                                         CheckMemRules,
                                         nullptr};

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  LibraryInit(Image, Table);
  for (const RULE_CHECK* Check = kRuleChecks; *Check != nullptr; Check++) {
    (*Check)();
  }
  return EFI_SUCCESS;
}
