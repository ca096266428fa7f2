/*
 * Opens a module shared library and wraps it in a ModuleImage that closes it on destruction. A
 * library exporting HostSetPeiServices gets its entry point stored as a PEIM entry, otherwise as
 * an image entry; exporting HostSmmDriver marks it as an SMM driver.
 */
#include "sim/core/image_loader.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>

namespace sim {

ModuleImage::~ModuleImage() {
  if (Library != nullptr) {
    dlclose(Library);
  }
}

std::unique_ptr<ModuleImage> LoadModuleImage(const std::string& Path, const std::string& Name,
                                             std::string& Error) {
  // RTLD_LOCAL: every image binds to its own globals, as separate firmware images do.
  void* Library = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Library == nullptr) {
    const char* Why = dlerror();
    // dlerror can return null, so a fixed message is used then.
    Error = Why != nullptr ? Why : "dlopen failed";
    return nullptr;
  }
  auto Image = std::make_unique<ModuleImage>();
  Image->Name = Name;
  Image->Library = Library;
  void* Entry = dlsym(Library, "_ModuleEntryPoint");
  Image->SetHwHooks =
      reinterpret_cast<void (*)(const HOST_HW_HOOKS*)>(dlsym(Library, "HostSetHwHooks"));
  Image->SetPeiServices =
      reinterpret_cast<void (*)(const EFI_PEI_SERVICES**)>(dlsym(Library, "HostSetPeiServices"));
  Image->IsSmmDriver = dlsym(Library, "HostSmmDriver") != nullptr;
  if (Image->SetPeiServices != nullptr) {
    Image->PeimEntry = reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(Entry);
  } else {
    Image->Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Entry);
  }
  // Returning here drops Image, whose destructor closes the library.
  if (Entry == nullptr || Image->SetHwHooks == nullptr) {
    Error = Path + " has no _ModuleEntryPoint or HostSetHwHooks";
    return nullptr;
  }
  // HII data comes from the path with its last ".so" replaced by ".hii", e.g. mod.so to mod.hii;
  // if that file is missing, the package list stays empty.
  const auto Dot = Path.rfind(".so");
  if (Dot != std::string::npos) {
    std::ifstream Hii(Path.substr(0, Dot) + ".hii", std::ios::binary);
    Image->HiiPackageList.assign(std::istreambuf_iterator<char>(Hii),
                                 std::istreambuf_iterator<char>());
  }
  return Image;
}

} // namespace sim
