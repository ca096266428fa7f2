// OpenFileBrowser: the volume menu, the directory listings and the start of the application the
// user picks. Everything a run allocates is released on every way out; only the HII strings of
// the menu lines stay, and those are reused from one menu to the next.
#include "common/memory.h"
#include "common/module_globals.h"
#include "common/pool.h"
#include "common/ready_to_boot.h"
#include "file_browser/file_browser.h"
#include "file_browser/strings.h"
#include "uefi/file_system.h"
#include "uefi/guids.h"
#include "uefi/setup_ui.h"

namespace {

struct BROWSER_ENTRY {
  UINT64 Kind; // EFI_FILE_DIRECTORY or 0
  UINT64 FileSize;
  CHAR16* Name;
  EFI_STRING_ID StringId;
};

struct BROWSER_RUN {
  SETUP_UI_PROTOCOL* Ui;
  EFI_FILE_PROTOCOL* Directory;               // the current directory
  const EFI_DEVICE_PATH_PROTOCOL* VolumePath; // the volume's, null when it has none
  CHAR16* Path;                               // "" or "\DIR\SUB"
  BROWSER_ENTRY* Entries;
  UINTN Count;
};

// Longest file name taken from a directory entry, and longest path kept.
constexpr UINTN kMaxNameChars = 0x8000;

VOID FreeEntries(BROWSER_RUN& Run) {
  for (UINTN I = 0; I < Run.Count; I++) {
    FreePool(Run.Entries[I].Name);
  }
  if (Run.Entries != nullptr) {
    FreePool(Run.Entries);
  }
  Run.Entries = nullptr;
  Run.Count = 0;
}

VOID MessageBox(SETUP_UI_PROTOCOL* Ui, EFI_STRING_ID TitleId, EFI_STRING_ID MessageId, UINTN Type) {
  CHAR16* Title = GetBrowserString(TitleId);
  CHAR16* Message = GetBrowserString(MessageId);
  const SETUP_UI_HOT_KEY Escape = {0, SCAN_ESC, 0};
  UINT8 Choice = 0;
  UINT16 Key = 0;
  Ui->MessageBox(Title != nullptr ? Title : u"", Message != nullptr ? Message : u"", nullptr,
                 Type | SETUP_UI_BOX_WAIT_KEY, 0, nullptr, 0, &Escape, 1, &Choice, &Key);
  if (Title != nullptr) {
    FreePool(Title);
  }
  if (Message != nullptr) {
    FreePool(Message);
  }
}

bool IsDot(const CHAR16* Name) {
  return Name[0] == u'.' && Name[1] == 0;
}

bool IsDotDot(const CHAR16* Name) {
  return Name[0] == u'.' && Name[1] == u'.' && Name[2] == 0;
}

CHAR16 Upper(CHAR16 C) {
  return C >= u'a' && C <= u'z' ? static_cast<CHAR16>(C - u'a' + u'A') : C;
}

// A directory other than ".", or a file whose name ends in EFI (any case) and has at least four
// characters.
bool IsListed(UINT64 Kind, const CHAR16* Name, UINTN Length) {
  if (Kind == EFI_FILE_DIRECTORY) {
    return !IsDot(Name);
  }
  return Length >= 4 && Upper(Name[Length - 3]) == u'E' && Upper(Name[Length - 2]) == u'F' &&
         Upper(Name[Length - 1]) == u'I';
}

// Where a new entry goes: 0 into an empty list, 1 behind a single entry, else just before the
// first entry whose kind differs from the one before it, or at the end.
UINTN InsertPosition(const BROWSER_RUN& Run) {
  if (Run.Count <= 1) {
    return Run.Count;
  }
  for (UINTN I = 1; I < Run.Count; I++) {
    if (Run.Entries[I].Kind != Run.Entries[I - 1].Kind) {
      return I;
    }
  }
  return Run.Count;
}

// Adds one listed entry; false when memory ran out (the entry's name is then freed).
bool InsertEntry(BROWSER_RUN& Run, UINT64 Kind, UINT64 FileSize, CHAR16* Name, UINTN Length) {
  CHAR16* Shown = static_cast<CHAR16*>(AllocatePool((Length + 3) * sizeof(CHAR16)));
  BROWSER_ENTRY* Grown = static_cast<BROWSER_ENTRY*>(ReallocatePool(
      Run.Count * sizeof(BROWSER_ENTRY), (Run.Count + 1) * sizeof(BROWSER_ENTRY), Run.Entries));
  if (Shown == nullptr || Grown == nullptr) {
    if (Shown != nullptr) {
      FreePool(Shown);
    }
    if (Grown != nullptr) {
      Run.Entries = Grown;
    }
    FreePool(Name);
    return false;
  }
  Run.Entries = Grown;
  // "<NAME>" for a directory, "NAME" for a file.
  UINTN At = 0;
  if (Kind == EFI_FILE_DIRECTORY) {
    Shown[At++] = u'<';
  }
  CopyMem(Shown + At, Name, Length * sizeof(CHAR16));
  At += Length;
  if (Kind == EFI_FILE_DIRECTORY) {
    Shown[At++] = u'>';
  }
  Shown[At] = 0;
  const EFI_STRING_ID Id = SetMenuLineString(Run.Count, Shown);
  FreePool(Shown);

  const UINTN Position = InsertPosition(Run);
  for (UINTN I = Run.Count; I > Position; I--) {
    Run.Entries[I] = Run.Entries[I - 1];
  }
  Run.Entries[Position] = BROWSER_ENTRY{Kind, FileSize, Name, Id};
  Run.Count++;
  return true;
}

// Reads the current directory into the entry list. An error (of Read or of memory) empties the
// list, as if nothing had been found.
EFI_STATUS ListDirectory(BROWSER_RUN& Run) {
  FreeEntries(Run);
  for (;;) {
    UINTN Size = 0;
    EFI_STATUS Status = Run.Directory->Read(Run.Directory, &Size, nullptr);
    if (!EFI_ERROR(Status) && Size == 0) {
      return EFI_SUCCESS;
    }
    if (Status != EFI_BUFFER_TOO_SMALL) {
      FreeEntries(Run);
      return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    }
    UINT8* Buffer = static_cast<UINT8*>(AllocateZeroPool(Size));
    if (Buffer == nullptr) {
      FreeEntries(Run);
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Read = Size;
    Status = Run.Directory->Read(Run.Directory, &Read, Buffer);
    if (EFI_ERROR(Status) || Read == 0) {
      FreePool(Buffer);
      if (EFI_ERROR(Status)) {
        FreeEntries(Run);
      }
      return Status;
    }
    // The name is read only inside what the file system returned, terminated or not.
    if (Read > Size) {
      Read = Size;
    }
    if (Read > sizeof(EFI_FILE_INFO)) {
      EFI_FILE_INFO Info;
      CopyMem(&Info, Buffer, sizeof(Info));
      const CHAR16* Name = reinterpret_cast<const CHAR16*>(Buffer + sizeof(EFI_FILE_INFO));
      UINTN MaxChars = (Read - sizeof(EFI_FILE_INFO)) / sizeof(CHAR16);
      if (MaxChars > kMaxNameChars) {
        MaxChars = kMaxNameChars;
      }
      const UINTN Length = BoundedStrLen(Name, MaxChars);
      const UINT64 Kind = (Info.Attribute & EFI_FILE_DIRECTORY) != 0 ? EFI_FILE_DIRECTORY : 0;
      CHAR16* Copy = static_cast<CHAR16*>(AllocatePool((Length + 1) * sizeof(CHAR16)));
      if (Copy != nullptr) {
        CopyMem(Copy, Name, Length * sizeof(CHAR16));
        Copy[Length] = 0;
      }
      bool Kept = Copy != nullptr;
      if (Kept && IsListed(Kind, Copy, Length)) {
        Kept = InsertEntry(Run, Kind, Info.FileSize, Copy, Length); // the list owns Copy now
      } else if (Kept) {
        FreePool(Copy);
      }
      if (!Kept) {
        FreePool(Buffer);
        FreeEntries(Run);
        return EFI_OUT_OF_RESOURCES;
      }
    }
    FreePool(Buffer);
  }
}

// The current path with Name applied: "." keeps it, ".." cuts the last component, any other
// name is appended after "\". Null when memory ran out (the old path is then kept).
CHAR16* ApplyName(CHAR16* Path, const CHAR16* Name) {
  const UINTN PathLength = BoundedStrLen(Path, kMaxNameChars * 4);
  if (IsDot(Name)) {
    return Path;
  }
  if (IsDotDot(Name)) {
    UINTN Cut = PathLength;
    while (Cut > 0 && Path[Cut - 1] != u'\\') {
      Cut--;
    }
    Path[Cut > 0 ? Cut - 1 : 0] = 0;
    return Path;
  }
  const UINTN NameLength = BoundedStrLen(Name, kMaxNameChars);
  CHAR16* Longer =
      static_cast<CHAR16*>(AllocatePool((PathLength + 1 + NameLength + 1) * sizeof(CHAR16)));
  if (Longer == nullptr) {
    return nullptr;
  }
  CopyMem(Longer, Path, PathLength * sizeof(CHAR16));
  Longer[PathLength] = u'\\';
  CopyMem(Longer + PathLength + 1, Name, NameLength * sizeof(CHAR16));
  Longer[PathLength + 1 + NameLength] = 0;
  FreePool(Path);
  return Longer;
}

// The volume's device path with a file-path node for Path appended; null when memory runs out
// or the path is too long for a node's 16-bit length.
EFI_DEVICE_PATH_PROTOCOL* FileDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Volume,
                                         const CHAR16* Path) {
  BOOLEAN Valid = FALSE;
  const UINTN VolumeBytes = Volume != nullptr ? DevicePathPrefixSize(Volume, &Valid) : 0;
  if (Volume != nullptr && !Valid) {
    return nullptr;
  }
  const UINTN PathLength = BoundedStrLen(Path, kMaxNameChars * 4);
  const UINTN NodeBytes = (PathLength + 3) * sizeof(CHAR16);
  if (NodeBytes > 0xFFFF) {
    return nullptr;
  }
  UINT8* Full = static_cast<UINT8*>(AllocatePool(VolumeBytes + NodeBytes + 4));
  if (Full == nullptr) {
    return nullptr;
  }
  CopyMem(Full, Volume, VolumeBytes);
  UINT8* Node = Full + VolumeBytes;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  Node[2] = static_cast<UINT8>(NodeBytes);
  Node[3] = static_cast<UINT8>(NodeBytes >> 8);
  CopyMem(Node + 4, Path, PathLength * sizeof(CHAR16));
  Node[4 + PathLength * 2] = 0;
  Node[5 + PathLength * 2] = 0;
  UINT8* End = Node + NodeBytes;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  End[3] = 0;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Full);
}

VOID SignalReadyToBoot() {
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(CreateReadyToBootEvent(nullptr, nullptr, &Event))) {
    BootServices->SignalEvent(Event);
    BootServices->CloseEvent(Event);
  }
}

VOID ClearConsole() {
  if (SystemTable->ConOut != nullptr) {
    SystemTable->ConOut->ClearScreen(SystemTable->ConOut);
  }
}

// Checks, loads and starts the file open as File (Run.Path names it), and says how it went.
VOID StartFile(BROWSER_RUN& Run, EFI_FILE_PROTOCOL* File, UINT64 FileSize) {
  if (FileSize > static_cast<UINTN>(-1) / 2) {
    return;
  }
  UINTN Size = static_cast<UINTN>(FileSize);
  UINT8* Buffer = static_cast<UINT8*>(AllocatePool(Size));
  if (Buffer == nullptr) {
    return;
  }
  if (EFI_ERROR(File->Read(File, &Size, Buffer))) {
    FreePool(Buffer);
    return;
  }
  if (Size > FileSize) {
    Size = static_cast<UINTN>(FileSize);
  }
  VOID* Ebc = nullptr;
  const BOOLEAN EbcPresent =
      !EFI_ERROR(BootServices->LocateProtocol(&gEfiEbcProtocolGuid, nullptr, &Ebc));
  switch (CheckImageType(Buffer, Size, EbcPresent)) {
  case ImageTypeNotSupported:
    MessageBox(Run.Ui, STR_EXECUTION_ERROR_TITLE, STR_TYPE_NOT_SUPPORTED, SETUP_UI_BOX_ERROR);
    FreePool(Buffer);
    return;
  case ImageMachineNotSupported:
    MessageBox(Run.Ui, STR_EXECUTION_ERROR_TITLE, STR_MACHINE_NOT_SUPPORTED, SETUP_UI_BOX_ERROR);
    FreePool(Buffer);
    return;
  case ImageNotPe:
  case ImageSupported:
    break;
  }

  EFI_DEVICE_PATH_PROTOCOL* Path = FileDevicePath(Run.VolumePath, Run.Path);
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = Path == nullptr
                          ? EFI_OUT_OF_RESOURCES
                          : BootServices->LoadImage(FALSE, ImageHandle, Path, Buffer, Size, &Image);
  if (EFI_ERROR(Status)) {
    // A security violation still leaves a loaded image behind, which nobody else would unload.
    if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) {
      BootServices->UnloadImage(Image);
    }
    const bool Denied = Status == EFI_ACCESS_DENIED || Status == EFI_SECURITY_VIOLATION;
    MessageBox(Run.Ui, STR_LOAD_ERROR_TITLE, Denied ? STR_SECURITY_CHECK_FAILED : STR_LOAD_ERROR,
               SETUP_UI_BOX_ERROR);
  } else {
    ClearConsole();
    SignalReadyToBoot();
    Status = BootServices->StartImage(Image, nullptr, nullptr);
    ClearConsole();
    BootServices->UnloadImage(Image);
    if (EFI_ERROR(Status)) {
      MessageBox(Run.Ui, STR_RUN_COMPLETE_TITLE, STR_RUN_ERROR, SETUP_UI_BOX_ERROR);
    } else {
      MessageBox(Run.Ui, STR_RUN_COMPLETE_TITLE, STR_RUN_COMPLETE, SETUP_UI_BOX_INFORMATION);
    }
  }
  if (Path != nullptr) {
    FreePool(Path);
  }
  FreePool(Buffer);
}

// The volume menu. On a choice, opens the volume's root into Run.Directory and keeps its device
// path; false when the user left or the volume could not be opened.
bool ChooseVolume(BROWSER_RUN& Run) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(BootServices->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid,
                                                 nullptr, &Count, &Handles)) ||
      Handles == nullptr) {
    return false;
  }
  if (Count > 0xFFFF) {
    Count = 0xFFFF;
  }
  SETUP_UI_MENU_ITEM* Items =
      static_cast<SETUP_UI_MENU_ITEM*>(AllocateZeroPool(Count * sizeof(SETUP_UI_MENU_ITEM)));
  if (Items == nullptr) {
    FreePool(Handles);
    return false;
  }
  for (UINTN I = 0; I < Count; I++) {
    EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
    BootServices->HandleProtocol(Handles[I], &gEfiDevicePathProtocolGuid,
                                 reinterpret_cast<VOID**>(&Path));
    CHAR16* Text = Path != nullptr ? VolumeDescription(Handles[I], Path) : nullptr;
    if (Path == nullptr) {
      Items[I].Flags = SETUP_UI_MENU_ITEM_NO_TEXT;
    } else {
      Items[I].StringId = SetMenuLineString(I, Text != nullptr ? Text : u"");
    }
    if (Text != nullptr) {
      FreePool(Text);
    }
  }
  UINT16 Selection = 0;
  EFI_STATUS Status = Run.Ui->Menu(gFileBrowserHiiHandle, STR_MENU_TITLE, STR_MENU_HELP, Items,
                                   static_cast<UINT16>(Count), &Selection);
  FreePool(Items);
  bool Opened = false;
  if (!EFI_ERROR(Status) && Selection < Count) {
    EFI_HANDLE Volume = Handles[Selection];
    EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
    BootServices->HandleProtocol(Volume, &gEfiDevicePathProtocolGuid,
                                 reinterpret_cast<VOID**>(&Path));
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
    Run.VolumePath = Path;
    Opened = !EFI_ERROR(BootServices->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid,
                                                     reinterpret_cast<VOID**>(&FileSystem))) &&
             FileSystem != nullptr &&
             !EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Run.Directory)) &&
             Run.Directory != nullptr;
  }
  FreePool(Handles);
  return Opened;
}

// The file menu over the entry list; false when the user left with ESC.
bool ChooseEntry(BROWSER_RUN& Run, UINTN* Chosen) {
  const UINTN Count = Run.Count > 0xFFFF ? 0xFFFF : Run.Count;
  SETUP_UI_MENU_ITEM* Items =
      static_cast<SETUP_UI_MENU_ITEM*>(AllocateZeroPool(Count * sizeof(SETUP_UI_MENU_ITEM)));
  if (Items == nullptr) {
    return false;
  }
  for (UINTN I = 0; I < Count; I++) {
    Items[I].StringId = Run.Entries[I].StringId;
  }
  UINT16 Selection = 0;
  EFI_STATUS Status = Run.Ui->Menu(gFileBrowserHiiHandle, STR_MENU_TITLE, STR_MENU_HELP, Items,
                                   static_cast<UINT16>(Count), &Selection);
  FreePool(Items);
  *Chosen = Selection;
  return !EFI_ERROR(Status) && Selection < Count;
}

VOID Browse(BROWSER_RUN& Run) {
  for (;;) {
    if (EFI_ERROR(ListDirectory(Run)) || Run.Count == 0) {
      MessageBox(Run.Ui, STR_NO_APPLICATIONS_TITLE, STR_NO_APPLICATIONS, SETUP_UI_BOX_ERROR);
      return;
    }
    UINTN Chosen;
    if (!ChooseEntry(Run, &Chosen)) {
      return;
    }
    const BROWSER_ENTRY Entry = Run.Entries[Chosen];
    CHAR16* Path = ApplyName(Run.Path, Entry.Name);
    if (Path == nullptr) {
      return;
    }
    Run.Path = Path;
    EFI_FILE_PROTOCOL* Opened = nullptr;
    if (EFI_ERROR(Run.Directory->Open(Run.Directory, &Opened, Entry.Name, EFI_FILE_MODE_READ, 0)) ||
        Opened == nullptr) {
      return;
    }
    if (Entry.Kind == EFI_FILE_DIRECTORY) {
      Run.Directory->Close(Run.Directory);
      Run.Directory = Opened;
      continue;
    }
    StartFile(Run, Opened, Entry.FileSize);
    Opened->Close(Opened);
    // The listing starts again from the first entry of the same directory.
    EFI_FILE_PROTOCOL* Again = nullptr;
    if (EFI_ERROR(Run.Directory->Open(Run.Directory, &Again, u".", EFI_FILE_MODE_READ, 0)) ||
        Again == nullptr) {
      return;
    }
    Run.Path = ApplyName(Run.Path, u"..");
    Run.Directory->Close(Run.Directory);
    Run.Directory = Again;
  }
}

} // namespace

EFI_STATUS EFIAPI OpenFileBrowser(FILE_BROWSER_PROTOCOL*) {
  BROWSER_RUN Run = {};
  if (EFI_ERROR(BootServices->LocateProtocol(&gSetupUiProtocolGuid, nullptr,
                                             reinterpret_cast<VOID**>(&Run.Ui))) ||
      Run.Ui == nullptr) {
    return EFI_SUCCESS;
  }
  if (!ChooseVolume(Run)) {
    return EFI_SUCCESS;
  }
  Run.Path = static_cast<CHAR16*>(AllocateZeroPool(sizeof(CHAR16)));
  if (Run.Path != nullptr) {
    Browse(Run);
    FreePool(Run.Path);
  }
  FreeEntries(Run);
  Run.Directory->Close(Run.Directory);
  return EFI_SUCCESS;
}
