/*
 * Implements the PEI services for simulated PEI modules. Free EFIAPI functions sit in the services
 * table, check the services pointer and forward to the one active PeiCore, which they reach
 * through a file-level pointer. The constructor registers the instance as active and fills the
 * table, and the destructor clears the pointer, so a service called outside that lifetime throws.
 * StartPeim hands a module the services pointer and a file handle, and records its name so the PPI
 * and HOB services can log who called them. PPIs live in an ordered list of descriptor pointers,
 * and HOBs and pool allocations go to the caller's HobList.
 */
#include "sim/core/pei_core.h"

#include <cstring>
#include <stdexcept>

#include "sim/core/guid_util.h"

namespace sim {

// Set by the constructor and cleared by the destructor. The entry functions have no other way to
// reach the core, because the table carries no context of its own.
static PeiCore* gActive;

// Throwing here turns a service call made before or after the PEI phase into a logic_error instead
// of a null dereference.
PeiCore& PeiCore::Active() {
  if (gActive == nullptr) {
    throw std::logic_error("a PEI service was called with no PEI core active");
  }
  return *gActive;
}

namespace {

// Every service that takes the services pointer checks that it is the one the core handed out:
// a module that passes anything else has a fault of its own, which the log shows.
bool Ours(const EFI_PEI_SERVICES** PeiServices, const char* Service) {
  PeiCore& Core = PeiCore::Active();
  // Compares addresses only, so the sole match is the &TablePointer_ that Services() returns, not
  // a copy of the table pointer stored elsewhere.
  if (PeiServices == Core.Services()) {
    return true;
  }
  Core.TheLog.Line("sim", Core.CurrentModule() + " called PEI " + Service +
                              " with a services pointer that is not the core's");
  return false;
}

// Each entry below only forwards. A mismatched services pointer yields EFI_INVALID_PARAMETER
// without touching the PPI list or the HOBs.
EFI_STATUS EFIAPI InstallPpiEntry(const EFI_PEI_SERVICES** S, const EFI_PEI_PPI_DESCRIPTOR* List) {
  return Ours(S, "InstallPpi") ? PeiCore::Active().InstallPpi(List) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ReInstallPpiEntry(const EFI_PEI_SERVICES** S, const EFI_PEI_PPI_DESCRIPTOR* Old,
                                    const EFI_PEI_PPI_DESCRIPTOR* New) {
  return Ours(S, "ReInstallPpi") ? PeiCore::Active().ReInstallPpi(Old, New) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI LocatePpiEntry(const EFI_PEI_SERVICES** S, const EFI_GUID* Guid, UINTN Instance,
                                 EFI_PEI_PPI_DESCRIPTOR** Descriptor, VOID** Ppi) {
  return Ours(S, "LocatePpi") ? PeiCore::Active().LocatePpi(Guid, Instance, Descriptor, Ppi)
                              : EFI_INVALID_PARAMETER;
}
// NotifyPpi skips the services check: it logs and returns EFI_UNSUPPORTED whatever it is handed,
// so no notify callback is ever invoked.
EFI_STATUS EFIAPI NotifyPpiEntry(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*) {
  PeiCore::Active().Unmodelled("NotifyPpi");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetBootModeEntry(const EFI_PEI_SERVICES** S, EFI_BOOT_MODE* BootMode) {
  // The boot mode lives in the handoff HOB of the caller's list, so a mode set through SetBootMode
  // is what GetBootMode reads back.
  if (!Ours(S, "GetBootMode") || BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = PeiCore::Active().Hobs.Handoff()->BootMode;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetBootModeEntry(const EFI_PEI_SERVICES** S, EFI_BOOT_MODE BootMode) {
  if (!Ours(S, "SetBootMode")) {
    return EFI_INVALID_PARAMETER;
  }
  PeiCore::Active().Hobs.Handoff()->BootMode = BootMode;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetHobListEntry(const EFI_PEI_SERVICES** S, VOID** HobList) {
  if (!Ours(S, "GetHobList") || HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = PeiCore::Active().Hobs.Start();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CreateHobEntry(const EFI_PEI_SERVICES** S, UINT16 Type, UINT16 Length,
                                 VOID** Hob) {
  return Ours(S, "CreateHob") ? PeiCore::Active().CreateHob(Type, Length, Hob)
                              : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI InstallPeiMemoryEntry(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS, UINT64) {
  PeiCore::Active().Unmodelled("InstallPeiMemory");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AllocatePagesEntry(const EFI_PEI_SERVICES**, EFI_MEMORY_TYPE, UINTN,
                                     EFI_PHYSICAL_ADDRESS*) {
  PeiCore::Active().Unmodelled("AllocatePages");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AllocatePoolEntry(const EFI_PEI_SERVICES** S, UINTN Size, VOID** Buffer) {
  return Ours(S, "AllocatePool") ? PeiCore::Active().AllocatePool(Size, Buffer)
                                 : EFI_INVALID_PARAMETER;
}
// CopyMem uses memmove so overlapping regions copy correctly. Neither it nor SetMem takes the
// services pointer, so neither runs the check.
VOID EFIAPI CopyMemEntry(VOID* Destination, VOID* Source, UINTN Length) {
  std::memmove(Destination, Source, Length);
}
VOID EFIAPI SetMemEntry(VOID* Buffer, UINTN Size, UINT8 Value) {
  std::memset(Buffer, Value, Size);
}
EFI_STATUS EFIAPI ResetSystemEntry(const EFI_PEI_SERVICES** S) {
  if (!Ours(S, "ResetSystem")) {
    return EFI_INVALID_PARAMETER;
  }
  PeiCore& Core = PeiCore::Active();
  Core.TheLog.Line("sim", Core.CurrentModule() + " asked for a reset (PEI ResetSystem)");
  // Only a flag is set. The call returns EFI_SUCCESS and the module keeps running until its entry
  // point returns.
  Core.ResetRequested = true;
  return EFI_SUCCESS;
}
// Stands in for the services whose arguments the modules never use; any call is logged. Under
// the Microsoft convention the caller removes its own arguments, so ignoring them is safe.
EFI_STATUS EFIAPI UnmodelledEntry() {
  PeiCore::Active().Unmodelled("service (firmware volume, status code or later addition)");
  return EFI_UNSUPPORTED;
}

} // namespace

PeiCore::PeiCore(Log& L, HobList& H) : Hobs(H), TheLog(L) {
  // A second core while one exists throws, because the single active pointer can route to only one
  // of them.
  if (gActive != nullptr) {
    throw std::logic_error("only one simulated PEI core can be active");
  }
  gActive = this;

  // Revision 1.70 of the PI standard, as major << 16 | minor.
  Table_.Hdr = {PEI_SERVICES_SIGNATURE, (1U << 16) | 70, sizeof(EFI_PEI_SERVICES), 0, 0};
  // Every modelled service gets its own forwarder. The loop below fills the listed remaining
  // slots, so none of them is left null.
  Table_.InstallPpi = InstallPpiEntry;
  Table_.ReInstallPpi = ReInstallPpiEntry;
  Table_.LocatePpi = LocatePpiEntry;
  Table_.NotifyPpi = NotifyPpiEntry;
  Table_.GetBootMode = GetBootModeEntry;
  Table_.SetBootMode = SetBootModeEntry;
  Table_.GetHobList = GetHobListEntry;
  Table_.CreateHob = CreateHobEntry;
  Table_.InstallPeiMemory = InstallPeiMemoryEntry;
  Table_.AllocatePages = AllocatePagesEntry;
  Table_.AllocatePool = AllocatePoolEntry;
  Table_.CopyMem = CopyMemEntry;
  Table_.SetMem = SetMemEntry;
  Table_.ResetSystem = ResetSystemEntry;
  // The unused slots have a pointer type of their own, so the zero-argument function is stored
  // through a VOID* cast. Every call to those slots then lands in UnmodelledEntry, whatever
  // arguments were passed.
  VOID* Unmodelled = reinterpret_cast<VOID*>(UnmodelledEntry);
  for (EFI_PEI_UNUSED_SERVICE* Slot :
       {&Table_.FfsFindNextVolume, &Table_.FfsFindNextFile, &Table_.FfsFindSectionData,
        &Table_.ReportStatusCode, &Table_.FfsFindFileByName, &Table_.FfsGetFileInfo,
        &Table_.FfsGetVolumeInfo, &Table_.RegisterForShadow, &Table_.FindSectionData3,
        &Table_.FfsGetFileInfo2, &Table_.ResetSystem2, &Table_.FreePages}) {
    *Slot = Unmodelled;
  }
  // CpuIo and PciCfg stay null: no module of this board publishes them, and the modules reach
  // the hardware through the access layer.
}

PeiCore::~PeiCore() {
  // Clearing the pointer makes a late service call throw in Active rather than use a destroyed
  // core.
  gActive = nullptr;
}

void PeiCore::Unmodelled(const char* Service) {
  // Uses the running module's name, so the log shows which module relied on a service that is not
  // modelled.
  TheLog.Line("sim", Current_ + " called PEI " + Service + ", which is not modelled");
}

void PeiCore::InstallPlatformPpi(const EFI_GUID& Guid, VOID* Ppi) {
  // The GUID and descriptor go in deques because push_back on a deque keeps earlier elements in
  // place. The pointers taken with back() therefore stay valid as more platform PPIs are added.
  PlatformGuids_.push_back(Guid);
  // Each platform descriptor is a one-entry list, so it carries the terminate flag itself.
  PlatformDescriptors_.push_back(
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &PlatformGuids_.back(),
       Ppi});
  Ppis_.push_back(&PlatformDescriptors_.back());
}

EFI_STATUS PeiCore::StartPeim(const ModuleImage& Image) {
  // A DXE image has a null PeimEntry, so it is refused here before any call through it.
  if (!Image.IsPeim()) {
    throw std::logic_error(Image.Name + " is not a PEI module");
  }
  // The handle is the address of the name stored in the deque. Growing the deque does not move it,
  // so a module may keep its handle for the whole phase.
  FileHandles_.push_back(Image.Name);
  // Restoring the saved name, rather than writing "core", keeps the attribution right if StartPeim
  // is reached while another module is running.
  const std::string Saved = Current_;
  Current_ = Image.Name;
  // The hook is set before the entry point runs, so GetPeiServices already returns the core's
  // pointer inside the entry.
  Image.SetPeiServices(Services());
  const EFI_STATUS Status = Image.PeimEntry(&FileHandles_.back(), Services());
  Current_ = Saved;
  return Status;
}

EFI_STATUS PeiCore::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  if (PpiList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Check the whole list first: a bad descriptor installs nothing.
  size_t Count = 0;
  // Count ends as the number of descriptors, terminator included: a list whose third entry has
  // TERMINATE_LIST gives Count 3.
  for (;;) {
    // Count is incremented before the checks, so the terminating descriptor is counted and
    // installed below too.
    const EFI_PEI_PPI_DESCRIPTOR& D = PpiList[Count++];
    if ((D.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || D.Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if ((D.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
    // Bounds the walk at kMaxPpiListLength entries, so a list that never sets the terminate flag
    // ends with an error.
    if (Count == kMaxPpiListLength) {
      TheLog.Line("sim", Current_ + " installed a PPI list with no terminating descriptor");
      return EFI_INVALID_PARAMETER;
    }
  }
  // Descriptors are referenced, not copied, so the installer's list must stay in place for as long
  // as PPIs are located.
  for (size_t I = 0; I < Count; I++) {
    Ppis_.push_back(&PpiList[I]);
    TheLog.Line("sim", Current_ + " installed PPI " + GuidToString(*PpiList[I].Guid));
  }
  return EFI_SUCCESS;
}

EFI_STATUS PeiCore::ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                 const EFI_PEI_PPI_DESCRIPTOR* NewPpi) {
  if (OldPpi == nullptr || NewPpi == nullptr || NewPpi->Guid == nullptr ||
      (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Matches by descriptor address, not by GUID, so a module must pass the very descriptor it
  // installed. The replacement keeps the old entry's place in the order.
  for (auto& Installed : Ppis_) {
    if (Installed == OldPpi) {
      Installed = NewPpi;
      TheLog.Line("sim", Current_ + " reinstalled PPI " + GuidToString(*NewPpi->Guid));
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiCore::LocatePpi(const EFI_GUID* Guid, UINTN Instance,
                              EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_PEI_PPI_DESCRIPTOR* D : Ppis_) {
    // Instance counts down only on GUID matches, and the decrement is postfix. Instance 0 returns
    // the first match and Instance 1 the second, in installation order.
    if (*D->Guid == *Guid && Instance-- == 0) {
      if (PpiDescriptor != nullptr) {
        *PpiDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(D);
      }
      if (Ppi != nullptr) {
        *Ppi = D->Ppi;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiCore::CreateHob(UINT16 Type, UINT16 Length, VOID** Hob) {
  // FailHobs_ short-circuits before the list is touched, so a test can force EFI_OUT_OF_RESOURCES
  // without filling the list.
  const EFI_STATUS Status = FailHobs_ ? EFI_OUT_OF_RESOURCES : Hobs.Create(Type, Length, Hob);
  std::string Result;
  if (Status == EFI_SUCCESS) {
    // The logged size is read back from the created HOB's header rather than taken from the
    // requested Length.
    Result = std::to_string(static_cast<EFI_HOB_GENERIC_HEADER*>(*Hob)->HobLength) + "-byte HOB";
  } else {
    // Any error other than EFI_OUT_OF_RESOURCES is logged as "refused".
    Result = Status == EFI_OUT_OF_RESOURCES ? "no HOB space left" : "refused";
  }
  TheLog.Line("sim", "CreateHob by " + Current_ + ": type " + std::to_string(Type) + ", " +
                         std::to_string(Length) + " bytes -> " + Result);
  return Status;
}

EFI_STATUS PeiCore::AllocatePool(UINTN Size, VOID** Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // HobLength is a UINT16 and the pool HOB adds its header in front of the data. With the 8-byte
  // generic header, Size may be at most 0xFFF0. The check also runs before the cast below, so the
  // cast cannot truncate.
  if (Size > 0xFFF8 - sizeof(EFI_HOB_GENERIC_HEADER)) {
    return EFI_OUT_OF_RESOURCES;
  }
  VOID* Hob = nullptr;
  const EFI_STATUS Status =
      FailHobs_ ? EFI_OUT_OF_RESOURCES
                : Hobs.Create(EFI_HOB_TYPE_MEMORY_POOL,
                              static_cast<UINT16>(sizeof(EFI_HOB_GENERIC_HEADER) + Size), &Hob);
  // The caller's buffer starts just past the generic header, which stays intact in front of it.
  if (Status == EFI_SUCCESS) {
    *Buffer = static_cast<EFI_HOB_GENERIC_HEADER*>(Hob) + 1;
  }
  return Status;
}

} // namespace sim
