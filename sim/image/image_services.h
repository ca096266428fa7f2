// LoadImage, StartImage and UnloadImage for images that firmware loads from a file: the
// project's own applications, whose host builds (NAME.so) stand in for the PE images of the same
// name. Any other file is refused with EFI_LOAD_ERROR, as a loader refuses what it cannot
// relocate or run. A security policy can be told to refuse files: with EFI_ACCESS_DENIED (no
// image is left) or EFI_SECURITY_VIOLATION (the image is loaded and its handle returned, and the
// caller must unload it).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/hw_access.h"
#include "sim/core/dxe_core.h"
#include "sim/core/image_loader.h"

namespace sim {

class ImageServices {
public:
  ImageServices(DxeCore& Core, std::string ModuleDir, const HOST_HW_HOOKS* Hooks);
  ImageServices(const ImageServices&) = delete;
  ImageServices& operator=(const ImageServices&) = delete;
  ~ImageServices();

  // Puts the three services into the core's boot services table.
  void Install();

  // The security policy's verdict on a file, by its name ("Tool.efi", letter case aside).
  std::map<std::string, EFI_STATUS> Policy;
  // The file path of every LoadImage ("\\EFI\\Tool.efi"), in order.
  std::vector<std::string> Requests;
  // "NAME: STATUS" for every StartImage, in order.
  std::vector<std::string> Started;
  // Images loaded and not unloaded yet.
  size_t Loaded() const { return Images_.size(); }

  EFI_STATUS LoadImage(EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL* Path, const VOID* Source,
                       UINTN Size, EFI_HANDLE* Image);
  EFI_STATUS StartImage(EFI_HANDLE Image);
  EFI_STATUS UnloadImage(EFI_HANDLE Image);

private:
  struct LoadedImage {
    std::string File;
    std::unique_ptr<ModuleImage> Module; // null for an image the policy refused to start
  };
  DxeCore& Core_;
  std::string ModuleDir_;
  const HOST_HW_HOOKS* Hooks_;
  std::map<EFI_HANDLE, LoadedImage> Images_;
};

// The text of the last file-path node of Path ("\EFI\Tool.efi"), or empty.
std::string FilePathOfPath(const EFI_DEVICE_PATH_PROTOCOL* Path);

} // namespace sim
