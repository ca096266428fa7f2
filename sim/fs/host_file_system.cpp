/*
 * Serves a host directory to DXE modules as a read-only simple file system. The volume record and
 * each open file are structs whose first member is the protocol table, so the EFIAPI entries cast
 * This back to the struct and forward to the owning HostFileSystem. Open resolves backslash paths
 * case-insensitively from the root or from the opening file. NewFile keeps every open file in
 * Open_ until Close erases it. Read returns file bytes or, for a directory, one FILE_INFO record
 * per call.
 */
#include "sim/fs/host_file_system.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "sim/core/dxe_core.h"
#include "sim/core/guid_util.h"
#include "sim/core/variable_store.h"
#include "uefi/guids.h"

namespace fs = std::filesystem;

namespace sim {

// Protocol must stay the first member, because FileOf casts the protocol pointer handed to modules
// straight back to this struct.
struct HostFileSystem::File {
  EFI_FILE_PROTOCOL Protocol;
  HostFileSystem* Owner;
  fs::path Path;
  bool Directory = false;
  uint64_t Position = 0;
  std::vector<std::string> Entries; // a directory's names, read on its first Read
  bool Listed = false;
};

namespace {

HostFileSystem::File& FileOf(EFI_FILE_PROTOCOL* This) {
  return *reinterpret_cast<HostFileSystem::File*>(This);
}

EFI_STATUS EFIAPI OpenEntry(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New, const CHAR16* Name,
                            UINT64 Mode, UINT64) {
  DxeCore::Active();
  return FileOf(This).Owner->Open(FileOf(This), New, Name, Mode);
}
EFI_STATUS EFIAPI CloseEntry(EFI_FILE_PROTOCOL* This) {
  DxeCore::Active();
  return FileOf(This).Owner->Close(FileOf(This));
}
EFI_STATUS EFIAPI DeleteEntry(EFI_FILE_PROTOCOL* This) {
  DxeCore::Active();
  // Delete closes the handle and reports EFI_WARN_DELETE_FAILURE, so the host file is never
  // removed.
  FileOf(This).Owner->Close(FileOf(This));
  return EFI_WARN_DELETE_FAILURE;
}
EFI_STATUS EFIAPI ReadEntry(EFI_FILE_PROTOCOL* This, UINTN* Size, VOID* Buffer) {
  DxeCore::Active();
  return FileOf(This).Owner->Read(FileOf(This), Size, Buffer);
}
EFI_STATUS EFIAPI WriteEntry(EFI_FILE_PROTOCOL*, UINTN*, const VOID*) {
  DxeCore::Active();
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI GetPositionEntry(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  DxeCore::Active();
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = FileOf(This).Position;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetPositionEntry(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  DxeCore::Active();
  HostFileSystem::File& F = FileOf(This);
  // A directory position can only be reset to 0, which restarts its listing. A file position may
  // lie past the end, and Read then returns zero bytes.
  if (F.Directory && Position != 0) {
    return EFI_UNSUPPORTED;
  }
  F.Position = Position;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetInfoEntry(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size,
                               VOID* Buffer) {
  DxeCore::Active();
  return FileOf(This).Owner->GetInfo(FileOf(This), Type, Size, Buffer);
}
EFI_STATUS EFIAPI OpenVolumeEntry(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  DxeCore::Active();
  // Mirrors the volume record's layout, protocol first, so the cast reaches Owner.
  struct Record {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    HostFileSystem* Owner;
  };
  return reinterpret_cast<Record*>(This)->Owner->OpenVolume(Root);
}

// Used by Open to compare names case-insensitively.
std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Text;
}

// FILE_INFO for Path shown under Name, into Buffer when it is large enough.
EFI_STATUS FileInfo(const fs::path& Path, const std::string& Name, UINTN* Size, VOID* Buffer) {
  const std::u16string Wide = Utf8ToUtf16(Name);
  // Needed is the fixed FILE_INFO part plus the UTF-16 name and its null: "a.txt" needs
  // sizeof(EFI_FILE_INFO) + 12 bytes.
  const UINTN Needed = sizeof(EFI_FILE_INFO) + (Wide.size() + 1) * sizeof(CHAR16);
  if (*Size < Needed || Buffer == nullptr) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::error_code Error;
  const bool Directory = fs::is_directory(Path, Error);
  EFI_FILE_INFO Info{};
  Info.Size = Needed;
  Info.FileSize = Directory ? 0 : fs::file_size(Path, Error);
  // Rounds up to whole 512-byte blocks: 1000 bytes gives 1024, and 0 gives 0.
  Info.PhysicalSize = (Info.FileSize + 511) / 512 * 512;
  // Every entry is marked read-only, in line with Write and non-read opens being refused.
  Info.Attribute = EFI_FILE_READ_ONLY | (Directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE);
  std::memcpy(Buffer, &Info, sizeof(Info));
  std::memcpy(static_cast<uint8_t*>(Buffer) + sizeof(Info), Wide.c_str(),
              (Wide.size() + 1) * sizeof(CHAR16));
  *Size = Needed;
  return EFI_SUCCESS;
}

} // namespace

HostFileSystem::HostFileSystem(fs::path Root)
    : Root_(fs::absolute(std::move(Root)).lexically_normal()) {
  // Drops a trailing separator, so "/data/fs/" becomes "/data/fs" but the filesystem root stays as
  // it is. The equality checks against Root_ in Open, Read and GetInfo depend on this.
  if (!Root_.has_filename() && Root_.has_parent_path() && Root_ != Root_.root_path()) {
    Root_ = Root_.parent_path(); // no trailing separator, so paths compare with it
  }
  Protocol_.Protocol.Revision = 0x00010000;
  Protocol_.Protocol.OpenVolume = OpenVolumeEntry;
  Protocol_.Owner = this;
}

HostFileSystem::~HostFileSystem() = default;

EFI_FILE_PROTOCOL* HostFileSystem::NewFile(const fs::path& Path) {
  auto F = std::make_unique<File>();
  F->Protocol.Revision = 0x00010000;
  F->Protocol.Open = OpenEntry;
  F->Protocol.Close = CloseEntry;
  F->Protocol.Delete = DeleteEntry;
  F->Protocol.Read = ReadEntry;
  F->Protocol.Write = WriteEntry;
  F->Protocol.GetPosition = GetPositionEntry;
  F->Protocol.SetPosition = SetPositionEntry;
  F->Protocol.GetInfo = GetInfoEntry;
  F->Owner = this;
  F->Path = Path;
  std::error_code Error;
  F->Directory = fs::is_directory(Path, Error);
  // Open_ owns each File, and unique_ptr keeps it in place when the vector grows. The returned
  // pointer therefore stays valid until Close erases that File.
  Open_.push_back(std::move(F));
  return &Open_.back()->Protocol;
}

EFI_STATUS HostFileSystem::OpenVolume(EFI_FILE_PROTOCOL** Root) {
  if (Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::error_code Error;
  // A missing or non-directory root reports EFI_NO_MEDIA.
  if (!fs::is_directory(Root_, Error)) {
    return EFI_NO_MEDIA;
  }
  *Root = NewFile(Root_);
  return EFI_SUCCESS;
}

EFI_STATUS HostFileSystem::Open(File& From, EFI_FILE_PROTOCOL** New, const CHAR16* Name,
                                UINT64 Mode) {
  if (New == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Mode != EFI_FILE_MODE_READ) {
    return EFI_WRITE_PROTECTED;
  }
  std::u16string Text(Name);
  // A leading backslash resolves from the root; any other name resolves from the file it is opened
  // from.
  fs::path Where = Text.size() > 0 && Text[0] == u'\\' ? Root_ : From.Path;
  size_t Start = 0;
  // The <= lets the final component after the last backslash be processed. Empty parts from
  // doubled or trailing backslashes are skipped.
  while (Start <= Text.size()) {
    size_t End = Text.find(u'\\', Start);
    if (End == std::u16string::npos) {
      End = Text.size();
    }
    const std::string Part = Utf16ToUtf8(Text.substr(Start, End - Start));
    Start = End + 1;
    if (Part.empty() || Part == ".") {
      continue;
    }
    if (Part == "..") {
      // ".." at the root fails instead of leaving it. The check compares path values, which is why
      // the constructor strips the trailing separator.
      if (Where == Root_) {
        return EFI_NOT_FOUND;
      }
      Where = Where.parent_path();
      continue;
    }
    std::error_code Error;
    if (!fs::is_directory(Where, Error)) {
      return EFI_NOT_FOUND;
    }
    bool Found = false;
    // When several names differ only in case, the first one in directory-iteration order wins.
    for (const auto& Entry : fs::directory_iterator(Where, Error)) {
      if (Lower(Entry.path().filename().string()) == Lower(Part)) {
        Where = Entry.path();
        Found = true;
        break;
      }
    }
    if (!Found) {
      return EFI_NOT_FOUND;
    }
  }
  *New = NewFile(Where);
  return EFI_SUCCESS;
}

EFI_STATUS HostFileSystem::Close(File& F) {
  // Looks the File up in Open_, so a pointer that is not open, or is already closed, gets
  // EFI_INVALID_PARAMETER.
  auto It = std::find_if(Open_.begin(), Open_.end(), [&](const auto& P) { return P.get() == &F; });
  if (It == Open_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Open_.erase(It);
  return EFI_SUCCESS;
}

EFI_STATUS HostFileSystem::Read(File& F, UINTN* Size, VOID* Buffer) {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // FailingReads matches on the final name component alone, in any directory.
  if (FailingReads.count(F.Path.filename().string()) != 0) {
    return EFI_DEVICE_ERROR;
  }
  if (F.Directory) {
    // The listing is taken once, on the first Read, and kept: "." and ".." first except at the
    // root, then names sorted. Later host changes are not seen.
    if (!F.Listed) {
      F.Listed = true;
      if (F.Path != Root_) {
        F.Entries = {".", ".."};
      }
      std::vector<std::string> Names;
      std::error_code Error;
      for (const auto& Entry : fs::directory_iterator(F.Path, Error)) {
        Names.push_back(Entry.path().filename().string());
      }
      std::sort(Names.begin(), Names.end());
      F.Entries.insert(F.Entries.end(), Names.begin(), Names.end());
    }
    // Past the last entry, Read succeeds with size 0, which marks the end of the listing.
    if (F.Position >= F.Entries.size()) {
      *Size = 0;
      return EFI_SUCCESS;
    }
    const std::string& Name = F.Entries[F.Position];
    const fs::path Path = Name == "."    ? F.Path
                          : Name == ".." ? F.Path.parent_path()
                                         : F.Path / Name;
    EFI_STATUS Status = FileInfo(Path, Name, Size, Buffer);
    // Position advances only on success. A too-small buffer therefore leaves the same entry to be
    // read again with the size FileInfo reported.
    if (!EFI_ERROR(Status)) {
      F.Position++;
    }
    return Status;
  }
  // The file is reopened on each Read and positioned at F.Position. A failed open or seek returns
  // zero bytes.
  std::ifstream In(F.Path, std::ios::binary);
  In.seekg(static_cast<std::streamoff>(F.Position));
  if (!In) {
    *Size = 0;
    return EFI_SUCCESS; // at or past the end
  }
  if (*Size != 0 && Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A short read near the end is expected: with 100 bytes left and *Size 512, gcount gives 100 and
  // Position moves by 100.
  In.read(static_cast<char*>(Buffer), static_cast<std::streamsize>(*Size));
  *Size = static_cast<UINTN>(In.gcount());
  F.Position += *Size;
  return EFI_SUCCESS;
}

EFI_STATUS HostFileSystem::GetInfo(File& F, const EFI_GUID* Type, UINTN* Size, VOID* Buffer) {
  if (Type == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!(*Type == gEfiFileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  // The root reports an empty name, and other files report their last path component.
  return FileInfo(F.Path, F.Path == Root_ ? "" : F.Path.filename().string(), Size, Buffer);
}

} // namespace sim
