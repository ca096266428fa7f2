// Loads a module's host build the way a firmware core loads an image: its own copy of the code
// and globals, the hardware hooks set, then the entry point called with an image handle and the
// system table (a DXE image) or with a file handle and the PEI services (a PEI module, which the
// PEI core starts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/hw_access.h"
#include "uefi/pei.h"
#include "uefi/system_table.h"

namespace sim {

struct ModuleImage {
  std::string Name;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  void (*SetHwHooks)(const HOST_HW_HOOKS*) = nullptr;
  // Set only in PEI modules, whose host builds export HostSetPeiServices; their entry point is
  // PeimEntry, and Entry stays null.
  void (*SetPeiServices)(const EFI_PEI_SERVICES**) = nullptr;
  EFI_PEIM_ENTRY_POINT2 PeimEntry = nullptr;
  bool IsPeim() const { return PeimEntry != nullptr; }
  // SMM drivers' host builds export HostSmmDriver; they start in SMM.
  bool IsSmmDriver = false;
  void* Library = nullptr; // dlopen handle, null for a module linked into the program
  // The HII package list built beside the host build (NAME.hii), which a firmware image carries
  // in its resource section; empty when the module has none.
  std::vector<uint8_t> HiiPackageList;
  ~ModuleImage();
};

// Null (with Error set) when the shared object cannot be loaded or lacks the entry point.
std::unique_ptr<ModuleImage> LoadModuleImage(const std::string& Path, const std::string& Name,
                                             std::string& Error);

} // namespace sim
