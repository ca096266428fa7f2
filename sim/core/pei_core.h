// The simulated PEI core: the PEI services table, the PPI database and the HOB list of one boot's
// PEI phase. PEI modules reach it only through the services table, whose pointer the core hands
// them as the board's PEI core would: as the entry point's argument and, in place of the slot
// below the interrupt descriptor table, through the module's HostSetPeiServices hook (what
// GetPeiServices returns). One instance lives for the PEI phase and is the active core while it
// exists; the HOB list it builds belongs to the caller and outlives it.
//
// Services modelled: InstallPpi, ReInstallPpi, LocatePpi (instances in installation order),
// GetBootMode, SetBootMode, GetHobList, CreateHob, AllocatePool (a memory-pool HOB), CopyMem,
// SetMem, ResetSystem. The others (NotifyPpi, InstallPeiMemory, AllocatePages, the firmware-volume
// and status-code services) log that they are not modelled and return EFI_UNSUPPORTED.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/hob_list.h"
#include "sim/core/image_loader.h"
#include "sim/core/log.h"
#include "uefi/pei.h"

namespace sim {

class PeiCore {
public:
  PeiCore(Log& TheLog, HobList& Hobs);
  ~PeiCore();
  PeiCore(const PeiCore&) = delete;
  PeiCore& operator=(const PeiCore&) = delete;

  // The core that the services table currently routes to.
  static PeiCore& Active();

  // The PEI services pointer (a pointer to the table pointer), as modules receive it.
  const EFI_PEI_SERVICES** Services() { return &TablePointer_; }

  // Installs one PPI on behalf of the platform (firmware outside the modules); the core owns the
  // descriptor and the copy of the GUID.
  void InstallPlatformPpi(const EFI_GUID& Guid, VOID* Ppi);

  // Starts one PEI module: hands it the services pointer through its HostSetPeiServices hook and
  // calls its entry point with a file handle of its own and the services pointer, with the
  // module's name as the running module. The caller sets the hardware hooks.
  EFI_STATUS StartPeim(const ModuleImage& Image);

  // The module whose code runs now ("core" between modules).
  const std::string& CurrentModule() const { return Current_; }

  // Makes every CreateHob (and AllocatePool) from now on fail with EFI_OUT_OF_RESOURCES.
  void FailHobCreation(bool Fail) { FailHobs_ = Fail; }
  // Set when a module called the ResetSystem service; the boot ends after that module returns.
  bool ResetRequested = false;

  HobList& Hobs;
  Log& TheLog;

  // Service implementations (the EFIAPI trampolines forward to these).
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList);
  EFI_STATUS ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                          const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
  EFI_STATUS LocatePpi(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                       VOID** Ppi);
  EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, VOID** Hob);
  EFI_STATUS AllocatePool(UINTN Size, VOID** Buffer);
  void Unmodelled(const char* Service);

private:
  // Longest descriptor list InstallPpi walks before it calls the list unterminated.
  static constexpr size_t kMaxPpiListLength = 64;

  EFI_PEI_SERVICES Table_{};
  const EFI_PEI_SERVICES* TablePointer_ = &Table_;
  // Installed PPIs in installation order; the descriptors belong to whoever installed them.
  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> Ppis_;
  std::deque<EFI_PEI_PPI_DESCRIPTOR> PlatformDescriptors_;
  std::deque<EFI_GUID> PlatformGuids_;
  std::deque<std::string> FileHandles_; // one per started module; its address is the handle
  std::string Current_ = "core";
  bool FailHobs_ = false;
};

} // namespace sim
