// Loads a module's host build the way a firmware core loads an image: its own copy of the code
// and globals, the hardware hooks set, then the entry point called with an image handle and the
// system table.
#pragma once

#include <memory>
#include <string>

#include "common/hw_access.h"
#include "uefi/system_table.h"

namespace sim {

struct ModuleImage {
  std::string Name;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  void (*SetHwHooks)(const HOST_HW_HOOKS*) = nullptr;
  void* Library = nullptr; // dlopen handle, null for a module linked into the program
  ~ModuleImage();
};

// Null (with Error set) when the shared object cannot be loaded or lacks the entry point.
std::unique_ptr<ModuleImage> LoadModuleImage(const std::string& Path, const std::string& Name,
                                             std::string& Error);

} // namespace sim
