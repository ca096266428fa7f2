/*
 * Serves the boot services LoadImage, StartImage and UnloadImage by loading a host shared library
 * named after the requested file in place of a PE image. Install points the core's boot services
 * table at three EFIAPI entry functions, which forward through the single gActiveImages pointer to
 * the installed object. LoadImage checks the buffer's PE headers and applies Policy. It then loads
 * ModuleDir_/BASE.so and records it in Images_ under a new handle. StartImage runs the entry point
 * on a fiber and then drops the image, while UnloadImage drops an image that was never started.
 */
#include "sim/image/image_services.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/status_name.h"
#include "sim/core/fiber.h"
#include "sim/core/variable_store.h"
#include "uefi/file_system.h"

namespace sim {

namespace {

// Install sets this, and the destructor of the object it points at clears it. The entry functions
// read it on every call, so Install must run before firmware calls any of the three services.
ImageServices* gActiveImages = nullptr;

EFI_STATUS EFIAPI LoadImageEntry(BOOLEAN, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL* Path,
                                 VOID* Source, UINTN Size, EFI_HANDLE* Image) {
  DxeCore::Active();
  return gActiveImages->LoadImage(Parent, Path, Source, Size, Image);
}
EFI_STATUS EFIAPI StartImageEntry(EFI_HANDLE Image, UINTN* ExitDataSize, CHAR16** ExitData) {
  DxeCore::Active();
  // No exit data is ever produced, so both outputs are cleared before the image runs.
  if (ExitDataSize != nullptr) {
    *ExitDataSize = 0;
  }
  if (ExitData != nullptr) {
    *ExitData = nullptr;
  }
  return gActiveImages->StartImage(Image);
}
EFI_STATUS EFIAPI UnloadImageEntry(EFI_HANDLE Image) {
  DxeCore::Active();
  return gActiveImages->UnloadImage(Image);
}

// Converting through unsigned char keeps std::tolower defined for bytes above 0x7F. File names are
// compared with this, without regard to case.
std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Text;
}

std::string StatusText(EFI_STATUS Status) {
  const CHAR8* Name = StatusName(Status);
  // Falls back to the decimal value of the code when StatusName has no name for it.
  return Name != nullptr ? Name : std::to_string(Status);
}

// Whether Source holds PE headers of an x64 EFI application or driver that a loader would take.
bool IsX64EfiImage(const uint8_t* Source, size_t Size) {
  // Needs at least the 0x40-byte DOS header, whose dword at 0x3C gives the offset of the PE
  // signature.
  if (Size < 0x40 || Source[0] != 'M' || Source[1] != 'Z') {
    return false;
  }
  uint32_t Pe;
  std::memcpy(&Pe, Source + 0x3C, 4);
  // Pe + 4 + 20 + 70 is the end of the Subsystem field: 4 signature bytes, the 20-byte file
  // header, then Subsystem's 2 bytes at offset 68 of the optional header. Widening to 64 bits
  // keeps a huge Pe from wrapping past the check.
  if (static_cast<uint64_t>(Pe) + 4 + 20 + 70 > Size ||
      std::memcmp(Source + Pe, "PE\0\0", 4) != 0) {
    return false;
  }
  uint16_t Machine, Magic, Subsystem;
  std::memcpy(&Machine, Source + Pe + 4, 2);
  std::memcpy(&Magic, Source + Pe + 24, 2);
  std::memcpy(&Subsystem, Source + Pe + 24 + 68, 2);
  // Machine sits right after the signature and Magic at the start of the optional header.
  // Subsystem must be 10, 11 or 12.
  return Machine == 0x8664 && Magic == 0x20B && Subsystem >= 10 && Subsystem <= 12;
}

} // namespace

std::string FilePathOfPath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  std::u16string Last;
  const auto* P = reinterpret_cast<const uint8_t*>(Path);
  // A null Path yields an empty string. The walk stops at an end node, at a node shorter than its
  // 4-byte header, or after 512 nodes.
  for (int Nodes = 0; P != nullptr && Nodes < 512; Nodes++) {
    const size_t Length = P[2] | (P[3] << 8);
    if (P[0] == END_DEVICE_PATH_TYPE || Length < 4) {
      break;
    }
    // Each file-path node replaces the text gathered so far, so only the last one counts.
    if (P[0] == MEDIA_DEVICE_PATH && P[1] == MEDIA_FILEPATH_DP) {
      Last.clear();
      // Characters are UTF-16 little-endian after the 4-byte header. The text ends at a NUL or at
      // the node's end, whichever comes first, and an odd trailing byte is ignored.
      for (size_t At = 4; At + 1 < Length; At += 2) {
        const char16_t C = static_cast<char16_t>(P[At] | (P[At + 1] << 8));
        if (C == 0) {
          break;
        }
        Last += C;
      }
    }
    P += Length;
  }
  return Utf16ToUtf8(Last);
}

ImageServices::ImageServices(DxeCore& Core, std::string ModuleDir, const HOST_HW_HOOKS* Hooks)
    : Core_(Core), ModuleDir_(std::move(ModuleDir)), Hooks_(Hooks) {}

ImageServices::~ImageServices() {
  if (gActiveImages == this) {
    gActiveImages = nullptr;
  }
}

void ImageServices::Install() {
  gActiveImages = this;
  Core_.BootServices()->LoadImage = LoadImageEntry;
  Core_.BootServices()->StartImage = StartImageEntry;
  Core_.BootServices()->UnloadImage = UnloadImageEntry;
}

EFI_STATUS ImageServices::LoadImage(EFI_HANDLE, const EFI_DEVICE_PATH_PROTOCOL* Path,
                                    const VOID* Source, UINTN Size, EFI_HANDLE* Image) {
  if (Image == nullptr || (Source == nullptr && Path == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *Image = nullptr;
  // A null Path is accepted when Source is given, and then yields an empty path and file name.
  const std::string FullPath = FilePathOfPath(Path);
  Requests.push_back(FullPath);
  // With no backslash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the file
  // name. "\EFI\Tool.efi" gives "Tool.efi".
  const std::string File = FullPath.substr(FullPath.rfind('\\') + 1);
  const std::string Who = "LoadImage(" + (File.empty() ? std::string("?") : File) + ") by " +
                          Core_.CurrentModule() + ": ";
  if (Source == nullptr) {
    Core_.TheLog.Line("image", Who + "EFI_NOT_FOUND (only images from a buffer are modelled)");
    return EFI_NOT_FOUND;
  }
  if (!IsX64EfiImage(static_cast<const uint8_t*>(Source), Size)) {
    Core_.TheLog.Line("image", Who + "EFI_LOAD_ERROR (not an x64 EFI image)");
    return EFI_LOAD_ERROR;
  }
  // The first entry whose name matches, letter case aside, decides. Only EFI_SECURITY_VIOLATION
  // leaves a handle, and its LoadedImage has no module, so StartImage refuses it.
  for (const auto& [Name, Verdict] : Policy) {
    if (Lower(Name) != Lower(File)) {
      continue;
    }
    Core_.TheLog.Line("image", Who + StatusText(Verdict) + " (security policy)");
    if (Verdict == EFI_SECURITY_VIOLATION) {
      // Loaded, but not to be started: the caller gets the handle and must unload it.
      *Image = Core_.CreateImageHandle(File);
      Images_[*Image] = LoadedImage{File, nullptr};
    }
    return Verdict;
  }
  // The host build is named after the file less a ".efi" suffix in any letter case, so "Tool.EFI"
  // looks for ModuleDir_/Tool.so. A file named just ".efi" leaves Base empty and is refused.
  std::string Base = File;
  const auto Dot = Base.rfind('.');
  if (Dot != std::string::npos && Lower(Base.substr(Dot)) == ".efi") {
    Base.resize(Dot);
  }
  const std::string HostBuild = ModuleDir_ + "/" + Base + ".so";
  if (Base.empty() || !std::filesystem::exists(HostBuild)) {
    Core_.TheLog.Line("image", Who + "EFI_LOAD_ERROR (no host build " + Base + ".so)");
    return EFI_LOAD_ERROR;
  }
  std::string Error;
  auto Module = LoadModuleImage(HostBuild, Base, Error);
  // A library that loads but has no entry point is refused like one that does not load.
  if (!Module || Module->Entry == nullptr) {
    Core_.TheLog.Line("image", Who + "EFI_LOAD_ERROR (" + Error + ")");
    return EFI_LOAD_ERROR;
  }
  Module->SetHwHooks(Hooks_);
  *Image = Core_.CreateImageHandle(Base);
  Images_[*Image] = LoadedImage{File, std::move(Module)};
  Core_.TheLog.Line("image", Who + "EFI_SUCCESS");
  return EFI_SUCCESS;
}

EFI_STATUS ImageServices::StartImage(EFI_HANDLE Image) {
  auto It = Images_.find(Image);
  if (It == Images_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // An image the policy refused to start stays in Images_ with its handle until UnloadImage drops
  // it.
  if (!It->second.Module) {
    return EFI_SECURITY_VIOLATION;
  }
  ModuleImage& Module = *It->second.Module;
  // Name is copied because erasing the entry below destroys the module that owns it.
  const std::string Name = Module.Name;
  Core_.TheLog.Line("image", "StartImage(" + It->second.File + ")");
  EFI_STATUS Status = EFI_SUCCESS;
  bool Came;
  {
    // The scope ends at the closing brace, before the outcome is logged. When the fiber does not
    // come back, Status keeps its EFI_SUCCESS start value.
    DxeCore::ModuleScope Scope(Core_, Name);
    Came = RunOnFiber([&] { Status = Module.Entry(Image, Core_.SystemTable()); });
  }
  const std::string Outcome = Came ? StatusText(Status) : "stopped by the reset";
  Core_.TheLog.Line("image", Name + " returned " + Outcome);
  Started.push_back(Name + ": " + Outcome);
  // An application is unloaded when it returns.
  Images_.erase(Image);
  Core_.DeleteHandle(Image);
  return Status;
}

EFI_STATUS ImageServices::UnloadImage(EFI_HANDLE Image) {
  auto It = Images_.find(Image);
  // An unknown handle gives EFI_INVALID_PARAMETER. This includes one that was already started and
  // so already dropped.
  if (It == Images_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Core_.TheLog.Line("image", "UnloadImage(" + It->second.File + ") by " + Core_.CurrentModule());
  Images_.erase(It);
  Core_.DeleteHandle(Image);
  return EFI_SUCCESS;
}

} // namespace sim
