// System Management Mode interfaces of the PI standard that an SMM driver uses: SMM Base 2 (is
// the caller in SMM, where is the SMM system table), SMM Access 2 (the SMRAM ranges), the SMM
// system table and the software-SMI dispatch protocol.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID gEfiSmmBase2ProtocolGuid = {
    0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};
inline constexpr EFI_GUID gEfiSmmAccess2ProtocolGuid = {
    0xC2702B74, 0x800C, 0x4131, {0x87, 0x46, 0x8F, 0xB5, 0xB8, 0x9C, 0xE4, 0xAC}};
inline constexpr EFI_GUID gEfiSmmSwDispatch2ProtocolGuid = {
    0x18A3C6DC, 0x5EEA, 0x48C8, {0xA1, 0xC1, 0xB5, 0x33, 0x89, 0xF9, 0x89, 0x99}};

// One SMRAM range as SMM Access 2 reports it.
struct EFI_SMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32, "EFI_SMRAM_DESCRIPTOR is 32 bytes");
static_assert(offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalSize) == 16, "PhysicalSize");

// RegionState bits.
#define EFI_SMRAM_OPEN 0x00000001ULL
#define EFI_SMRAM_CLOSED 0x00000002ULL
#define EFI_SMRAM_LOCKED 0x00000004ULL
#define EFI_CACHEABLE 0x00000008ULL
#define EFI_ALLOCATED 0x00000010ULL

struct EFI_SMM_SYSTEM_TABLE2;

struct EFI_SMM_BASE2_PROTOCOL {
  EFI_STATUS(EFIAPI* InSmm)(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);
  EFI_STATUS(EFIAPI* GetSmstLocation)
  (const EFI_SMM_BASE2_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE2** Smst);
};

struct EFI_SMM_ACCESS2_PROTOCOL {
  EFI_STATUS(EFIAPI* Open)(EFI_SMM_ACCESS2_PROTOCOL* This);
  EFI_STATUS(EFIAPI* Close)(EFI_SMM_ACCESS2_PROTOCOL* This);
  EFI_STATUS(EFIAPI* Lock)(EFI_SMM_ACCESS2_PROTOCOL* This);
  // EFI_BUFFER_TOO_SMALL with *SmramMapSize set when the buffer cannot take every descriptor.
  EFI_STATUS(EFIAPI* GetCapabilities)
  (const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* SmramMapSize, EFI_SMRAM_DESCRIPTOR* SmramMap);
  BOOLEAN LockState;
  BOOLEAN OpenState;
};

// A handler of the SMI dispatchers: the dispatch handle it was registered with, the
// dispatcher's context for this interrupt and the communication buffer (both optional).
typedef EFI_STATUS(EFIAPI* EFI_SMM_HANDLER_ENTRY_POINT2)(EFI_HANDLE DispatchHandle,
                                                         const VOID* Context, VOID* CommBuffer,
                                                         UINTN* CommBufferSize);

struct EFI_SMM_SW_REGISTER_CONTEXT {
  UINTN SwSmiInputValue;
};

// What the software-SMI dispatcher hands a handler as its context.
struct EFI_SMM_SW_CONTEXT {
  UINTN SwSmiCpuIndex;
  UINT8 CommandPort;
  UINT8 DataPort;
};

struct EFI_SMM_SW_DISPATCH2_PROTOCOL {
  EFI_STATUS(EFIAPI* Register)
  (const EFI_SMM_SW_DISPATCH2_PROTOCOL* This, EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
   EFI_SMM_SW_REGISTER_CONTEXT* RegisterContext, EFI_HANDLE* DispatchHandle);
  EFI_STATUS(EFIAPI* UnRegister)
  (const EFI_SMM_SW_DISPATCH2_PROTOCOL* This, EFI_HANDLE DispatchHandle);
  UINTN MaximumSwiValue;
};

struct EFI_SMM_IO_ACCESS2 {
  VOID* Read;
  VOID* Write;
};

// The SMM system table. Only the members the modules call carry full signatures; the others keep
// their places as pointers.
struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  VOID* SmmInstallConfigurationTable;
  EFI_SMM_IO_ACCESS2 SmmIoMem;
  EFI_SMM_IO_ACCESS2 SmmIoIo;
  EFI_STATUS(EFIAPI* SmmAllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
  EFI_STATUS(EFIAPI* SmmFreePool)(VOID* Buffer);
  VOID* SmmAllocatePages;
  VOID* SmmFreePages;
  VOID* SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  VOID** CpuSaveState;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* SmmConfigurationTable;
  EFI_STATUS(EFIAPI* SmmInstallProtocolInterface)
  (EFI_HANDLE* Handle, const EFI_GUID* Protocol, EFI_INTERFACE_TYPE InterfaceType, VOID* Interface);
  VOID* SmmUninstallProtocolInterface;
  VOID* SmmHandleProtocol;
  VOID* SmmRegisterProtocolNotify;
  VOID* SmmLocateHandle;
  EFI_STATUS(EFIAPI* SmmLocateProtocol)
  (const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
  VOID* SmiManage;
  VOID* SmiHandlerRegister;
  VOID* SmiHandlerUnRegister;
};
#define SMM_SMST_SIGNATURE 0x54534D53U // "SMST"
#if VYR_X64
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 0x50, "SmmAllocatePool");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePool) == 0x58, "SmmFreePool");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, CurrentlyExecutingCpu) == 0x78, "Cpu");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 0xA8,
              "SmmInstallProtocolInterface");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 0xD0, "SmmLocateProtocol");
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 0xF0, "EFI_SMM_SYSTEM_TABLE2");
#endif
