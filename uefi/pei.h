// The PEI services table, PPI descriptors and the PEIM entry point, as the Platform
// Initialization standard (volume 1, PEI) lays them out. Every member of EFI_PEI_SERVICES is in
// its place; members the modules never call keep their slot with a generic pointer type. The PEI
// modules are IA32, where EFIAPI is the C convention; the host build of a PEI module uses the x64
// layout with the same member order.
#pragma once

#include "uefi/base.h"
#include "uefi/hob.h"
#include "uefi/system_table.h"

struct EFI_PEI_SERVICES;
typedef VOID* EFI_PEI_FILE_HANDLE;
typedef VOID* EFI_PEI_FV_HANDLE;

#define PEI_SERVICES_SIGNATURE 0x5652455320494550ULL // "PEI SERV"

// PPI descriptor flags. The last descriptor of a list carries TERMINATE_LIST.
#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001U
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010U
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020U
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040U
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES 0x00000060U
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000U

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID* Guid;
  VOID* Ppi;
};

struct EFI_PEI_NOTIFY_DESCRIPTOR;
typedef EFI_STATUS(EFIAPI* EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES** PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                                        VOID* Ppi);

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

typedef VOID* EFI_PEI_UNUSED_SERVICE;

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // PPI services.
  EFI_STATUS(EFIAPI* InstallPpi)
  (const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PPI_DESCRIPTOR* PpiList);
  EFI_STATUS(EFIAPI* ReInstallPpi)
  (const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
   const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
  EFI_STATUS(EFIAPI* LocatePpi)
  (const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid, UINTN Instance,
   EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi);
  EFI_STATUS(EFIAPI* NotifyPpi)
  (const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
  // Boot mode.
  EFI_STATUS(EFIAPI* GetBootMode)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE* BootMode);
  EFI_STATUS(EFIAPI* SetBootMode)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE BootMode);
  // HOBs.
  EFI_STATUS(EFIAPI* GetHobList)(const EFI_PEI_SERVICES** PeiServices, VOID** HobList);
  EFI_STATUS(EFIAPI* CreateHob)
  (const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length, VOID** Hob);
  // Firmware volumes.
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;
  // Memory.
  EFI_STATUS(EFIAPI* InstallPeiMemory)
  (const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
  EFI_STATUS(EFIAPI* AllocatePages)
  (const EFI_PEI_SERVICES** PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
   EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS(EFIAPI* AllocatePool)(const EFI_PEI_SERVICES** PeiServices, UINTN Size, VOID** Buffer);
  VOID(EFIAPI* CopyMem)(VOID* Destination, VOID* Source, UINTN Length);
  VOID(EFIAPI* SetMem)(VOID* Buffer, UINTN Size, UINT8 Value);
  // Status codes and reset.
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;
  EFI_STATUS(EFIAPI* ResetSystem)(const EFI_PEI_SERVICES** PeiServices);
  // I/O abstractions, installed by the PEIMs that publish them.
  VOID* CpuIo;
  VOID* PciCfg;
  // Later additions.
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};

// The PEIM entry point.
typedef EFI_STATUS(EFIAPI* EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES** PeiServices);

// Layout checks: the table header, then 28 pointer-sized members.
#if VYR_X64
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24, "PPI descriptor is 24 bytes on x64");
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 16, "PPI descriptor Ppi");
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24, "notify descriptor is 24 bytes on x64");
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18, "InstallPpi");
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x28, "LocatePpi");
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 0x48, "GetHobList");
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 0x50, "CreateHob");
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 0x80, "AllocatePool");
static_assert(offsetof(EFI_PEI_SERVICES, CpuIo) == 0xA8, "CpuIo");
static_assert(offsetof(EFI_PEI_SERVICES, FreePages) == 0xF0, "FreePages");
static_assert(sizeof(EFI_PEI_SERVICES) == 0xF8, "EFI_PEI_SERVICES is 248 bytes on x64");
#else
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "PPI descriptor is 12 bytes on IA32");
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 8, "PPI descriptor Ppi");
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12, "notify descriptor is 12 bytes on IA32");
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18, "InstallPpi");
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x20, "LocatePpi");
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 0x30, "GetHobList");
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 0x34, "CreateHob");
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 0x4C, "AllocatePool");
static_assert(offsetof(EFI_PEI_SERVICES, CpuIo) == 0x60, "CpuIo");
static_assert(offsetof(EFI_PEI_SERVICES, FreePages) == 0x84, "FreePages");
static_assert(sizeof(EFI_PEI_SERVICES) == 0x88, "EFI_PEI_SERVICES is 136 bytes on IA32");
#endif
