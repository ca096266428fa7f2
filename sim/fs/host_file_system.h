// A simple file system over a host folder, read-only, as a FAT volume shows it to firmware: the
// root has no "." or ".." entries, every subdirectory has both first; names match without regard
// to letter case; each directory Read returns one EFI_FILE_INFO (EFI_BUFFER_TOO_SMALL with the
// size it needs when the buffer is short) and a size of 0 after the last entry.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "uefi/file_system.h"

namespace sim {

class HostFileSystem {
public:
  explicit HostFileSystem(std::filesystem::path Root);
  HostFileSystem(const HostFileSystem&) = delete;
  HostFileSystem& operator=(const HostFileSystem&) = delete;
  ~HostFileSystem();

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Interface() { return &Protocol_.Protocol; }
  const std::filesystem::path& Root() const { return Root_; }
  // File handles opened and not closed yet.
  size_t OpenFiles() const { return Open_.size(); }
  // Files (by host name) whose Read fails with EFI_DEVICE_ERROR.
  std::set<std::string> FailingReads;

  struct File;
  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL** Root);
  EFI_STATUS Open(File& From, EFI_FILE_PROTOCOL** New, const CHAR16* Name, UINT64 Mode);
  EFI_STATUS Close(File& F);
  EFI_STATUS Read(File& F, UINTN* Size, VOID* Buffer);
  EFI_STATUS GetInfo(File& F, const EFI_GUID* Type, UINTN* Size, VOID* Buffer);

private:
  EFI_FILE_PROTOCOL* NewFile(const std::filesystem::path& Path);
  std::filesystem::path Root_;
  struct VolumeInterface {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    HostFileSystem* Owner;
  } Protocol_{};
  std::vector<std::unique_ptr<File>> Open_;
};

} // namespace sim
