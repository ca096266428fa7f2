// The text of a volume's menu line: the kind of device ("USB", "HDD", "CDROM") and the name the
// controller's driver gives it, or the USB device's product string.
#include "common/memory.h"
#include "common/module_globals.h"
#include "common/pool.h"
#include "file_browser/file_browser.h"
#include "file_browser/strings.h"
#include "uefi/component_name.h"
#include "uefi/file_system.h"
#include "uefi/guids.h"
#include "uefi/usb_io.h"

// Bound on the nodes of one device path: a path without an end node stops here.
constexpr UINTN kMaxNodes = 512;

static UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return static_cast<UINTN>(Node->Length[0] | (Node->Length[1] << 8));
}

static const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) +
                                                           NodeLength(Node));
}

static bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

UINTN DevicePathPrefixSize(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN* Valid) {
  *Valid = FALSE;
  if (Path == nullptr) {
    return 0;
  }
  UINTN Size = 0;
  for (UINTN Count = 0; Count < kMaxNodes; Count++) {
    if (IsEnd(Path)) {
      *Valid = TRUE;
      return Size;
    }
    // A node shorter than its header would never move the walk on.
    if (NodeLength(Path) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    Size += NodeLength(Path);
    Path = NextNode(Path);
  }
  return 0;
}

// A new path made of the first Bytes bytes of Path and an end node.
static EFI_DEVICE_PATH_PROTOCOL* CopyPathPrefix(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Bytes) {
  UINT8* Copy = static_cast<UINT8*>(AllocatePool(Bytes + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  if (Copy != nullptr) {
    CopyMem(Copy, Path, Bytes);
    Copy[Bytes] = END_DEVICE_PATH_TYPE;
    Copy[Bytes + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Copy[Bytes + 2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
    Copy[Bytes + 3] = 0;
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy);
}

// The handle whose device path is exactly the first Bytes bytes of Path, or null.
static EFI_HANDLE HandleOfPrefix(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Bytes) {
  EFI_DEVICE_PATH_PROTOCOL* Copy = CopyPathPrefix(Path, Bytes);
  if (Copy == nullptr) {
    return nullptr;
  }
  // LocateDevicePath moves the pointer it is given past the nodes it matched; the copy itself is
  // freed through the original pointer.
  EFI_DEVICE_PATH_PROTOCOL* Remaining = Copy;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      BootServices->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
  const bool Exact = !EFI_ERROR(Status) && Remaining != nullptr && IsEnd(Remaining);
  FreePool(Copy);
  return Exact ? Handle : nullptr;
}

static bool IsGuid(const EFI_GUID* A, const EFI_GUID& B) {
  return A != nullptr && CompareGuid(A, &B);
}

// The name Agent's driver gives Controller (or its child Child), through component name 2 in
// "en-US", else component name in "eng". The name belongs to that driver.
static const CHAR16* AgentName(EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child) {
  struct NAMING {
    const EFI_GUID* Protocol;
    const CHAR8* Language;
  };
  static const NAMING kNamings[] = {{&gEfiComponentName2ProtocolGuid, "en-US"},
                                    {&gEfiComponentNameProtocolGuid, "eng"}};
  for (const NAMING& Naming : kNamings) {
    // Both protocols share one layout.
    EFI_COMPONENT_NAME2_PROTOCOL* Name = nullptr;
    CHAR16* Text = nullptr;
    if (!EFI_ERROR(BootServices->HandleProtocol(Agent, Naming.Protocol,
                                                reinterpret_cast<VOID**>(&Name))) &&
        Name != nullptr &&
        !EFI_ERROR(Name->GetControllerName(Name, Controller, Child, Naming.Language, &Text)) &&
        Text != nullptr) {
      return Text;
    }
  }
  return nullptr;
}

// The name of Controller from the drivers that have its protocols open: BY_DRIVER when Child is
// null, else BY_CHILD_CONTROLLER for Child. *ChildOpen tells whether any protocol had Child open
// that way.
static const CHAR16* NameFromOpeners(EFI_HANDLE Controller, EFI_HANDLE Child, bool* ChildOpen) {
  *ChildOpen = false;
  EFI_GUID** Protocols = nullptr;
  UINTN ProtocolCount = 0;
  if (EFI_ERROR(BootServices->ProtocolsPerHandle(Controller, &Protocols, &ProtocolCount)) ||
      Protocols == nullptr) {
    return nullptr;
  }
  const CHAR16* Found = nullptr;
  for (UINTN P = 0; P < ProtocolCount && Found == nullptr; P++) {
    if (IsGuid(Protocols[P], gEfiDiskIoProtocolGuid)) {
      continue;
    }
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
    UINTN EntryCount = 0;
    if (EFI_ERROR(BootServices->OpenProtocolInformation(Controller, Protocols[P], &Entries,
                                                        &EntryCount)) ||
        Entries == nullptr) {
      continue;
    }
    for (UINTN E = 0; E < EntryCount && Found == nullptr; E++) {
      const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Entry = Entries[E];
      if (Child == nullptr) {
        if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
          Found = AgentName(Entry.AgentHandle, Controller, nullptr);
        }
      } else if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
                 Entry.ControllerHandle == Child) {
        *ChildOpen = true;
        Found = AgentName(Entry.AgentHandle, Controller, Child);
      }
    }
    FreePool(Entries);
  }
  FreePool(Protocols);
  return Found;
}

// The controller's own name, else the name its parent's driver gives it as a child: the path is
// cut back one node at a time, and the first parent that has the controller open as its child
// answers, with a name or without.
static const CHAR16* ControllerName(EFI_HANDLE Controller) {
  bool ChildOpen;
  const CHAR16* Name = NameFromOpeners(Controller, nullptr, &ChildOpen);
  if (Name != nullptr) {
    return Name;
  }
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  if (EFI_ERROR(BootServices->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid,
                                             reinterpret_cast<VOID**>(&Path))) ||
      Path == nullptr) {
    return nullptr;
  }
  UINTN Offsets[kMaxNodes];
  UINTN Nodes = 0;
  const EFI_DEVICE_PATH_PROTOCOL* Node = Path;
  UINTN At = 0;
  for (; Nodes < kMaxNodes && !IsEnd(Node); Nodes++) {
    if (NodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return nullptr;
    }
    Offsets[Nodes] = At;
    At += NodeLength(Node);
    Node = NextNode(Node);
  }
  if (!IsEnd(Node)) {
    return nullptr;
  }
  for (UINTN Keep = Nodes; Keep-- > 1;) {
    EFI_HANDLE Parent = HandleOfPrefix(Path, Offsets[Keep]);
    if (Parent == nullptr || Parent == Controller) {
      continue;
    }
    Name = NameFromOpeners(Parent, Controller, &ChildOpen);
    if (ChildOpen) {
      return Name;
    }
  }
  return nullptr;
}

// A copy of Name without its trailing blanks; the name itself belongs to its driver.
static CHAR16* TrimmedCopy(const CHAR16* Name) {
  CHAR16* Copy = AllocateCopyString(Name);
  if (Copy != nullptr) {
    UINTN Length = BoundedStrLen(Copy, 0xFFFF);
    while (Length > 0 && Copy[Length - 1] == u' ') {
      Copy[--Length] = 0;
    }
  }
  return Copy;
}

// "%s: %s" with the kind and the product string of the USB device on Volume, for each of its
// languages in turn (the last that answers wins); null without USB I/O or a product string.
static CHAR16* UsbProductText(EFI_HANDLE Volume, const CHAR16* Kind) {
  EFI_USB_IO_PROTOCOL* UsbIo = nullptr;
  if (EFI_ERROR(BootServices->HandleProtocol(Volume, &gEfiUsbIoProtocolGuid,
                                             reinterpret_cast<VOID**>(&UsbIo))) ||
      UsbIo == nullptr) {
    return nullptr;
  }
  EFI_USB_DEVICE_DESCRIPTOR Descriptor;
  ZeroMem(&Descriptor, sizeof(Descriptor));
  UINT16* Languages = nullptr;
  UINT16 TableBytes = 0;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Descriptor)) ||
      EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableBytes)) ||
      Languages == nullptr || Descriptor.StrProduct == 0) {
    return nullptr;
  }
  CHAR16* Text = nullptr;
  // The table size is in bytes: two per language id.
  for (UINTN I = 0; I < TableBytes / sizeof(UINT16); I++) {
    CHAR16* Product = nullptr;
    if (EFI_ERROR(
            UsbIo->UsbGetStringDescriptor(UsbIo, Languages[I], Descriptor.StrProduct, &Product)) ||
        Product == nullptr) {
      continue;
    }
    const UINT64 Arguments[] = {reinterpret_cast<UINTN>(Kind), reinterpret_cast<UINTN>(Product)};
    CHAR16* Line = AllocatePrint(u"%s: %s", Arguments);
    FreePool(Product);
    if (Line != nullptr) {
      if (Text != nullptr) {
        FreePool(Text);
      }
      Text = Line;
    }
  }
  return Text;
}

CHAR16* VolumeDescription(EFI_HANDLE Volume, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  BOOLEAN Valid;
  DevicePathPrefixSize(Path, &Valid);
  if (!Valid) {
    return nullptr;
  }
  // The kind from the first USB, hard-drive or CD-ROM node; the last node before the end.
  EFI_STRING_ID KindId = STR_KIND_NONE;
  const EFI_DEVICE_PATH_PROTOCOL* Last = nullptr;
  UINTN LastOffset = 0;
  UINTN Offset = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; !IsEnd(Node); Node = NextNode(Node)) {
    if (KindId == STR_KIND_NONE) {
      if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_USB_DP) {
        KindId = STR_KIND_USB;
      } else if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_HARDDRIVE_DP) {
        KindId = STR_KIND_HDD;
      } else if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_CDROM_DP) {
        KindId = STR_KIND_CDROM;
      }
    }
    Last = Node;
    LastOffset = Offset;
    Offset += NodeLength(Node);
  }
  CHAR16* Kind = GetBrowserString(KindId);
  if (Kind == nullptr) {
    return nullptr;
  }

  CHAR16* Text = nullptr;
  if (Last != nullptr && Last->Type == MEDIA_DEVICE_PATH) {
    const EFI_HANDLE Controller = LastOffset > 0 ? HandleOfPrefix(Path, LastOffset) : nullptr;
    const CHAR16* Name = Controller != nullptr ? ControllerName(Controller) : nullptr;
    CHAR16* Trimmed = Name != nullptr ? TrimmedCopy(Name) : nullptr;
    if (Trimmed == nullptr) {
      const UINT64 Arguments[] = {reinterpret_cast<UINTN>(Kind)};
      Text = AllocatePrint(u"%s: Unknown", Arguments);
    } else if (Last->SubType == MEDIA_HARDDRIVE_DP &&
               NodeLength(Last) >= offsetof(HARDDRIVE_DEVICE_PATH, PartitionNumber) + 4) {
      CHAR16* Partition = GetBrowserString(STR_PARTITION);
      UINT32 Number;
      CopyMem(&Number, reinterpret_cast<const UINT8*>(Last) + 4, sizeof(Number));
      const UINT64 Arguments[] = {reinterpret_cast<UINTN>(Kind), reinterpret_cast<UINTN>(Trimmed),
                                  reinterpret_cast<UINTN>(Partition != nullptr ? Partition : u""),
                                  Number};
      Text = AllocatePrint(u"%s: %s, %s %d", Arguments);
      if (Partition != nullptr) {
        FreePool(Partition);
      }
    } else {
      const UINT64 Arguments[] = {reinterpret_cast<UINTN>(Kind), reinterpret_cast<UINTN>(Trimmed)};
      Text = AllocatePrint(u"%s: %s", Arguments);
    }
    if (Trimmed != nullptr) {
      FreePool(Trimmed);
    }
  } else {
    Text = UsbProductText(Volume, Kind);
  }
  if (Text == nullptr) {
    // Neither a controller name nor a product string to show.
    const UINT64 Arguments[] = {reinterpret_cast<UINTN>(Kind)};
    Text = AllocatePrint(u"%s: Unknown", Arguments);
  }
  FreePool(Kind);
  return Text;
}
