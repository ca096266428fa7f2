/*
 * Builds on a DXE core the handles a firmware storage stack would leave for each volume spec:
 * controller, device and volume handles with copied device paths, a USB I/O device with a fixed
 * descriptor, and component-name agents recorded as holding the protocol beneath the device. Parse
 * turns an argument into a spec, and the constructor makes one host file system per spec. Install
 * then creates the handles and puts each file system's protocol on its volume handle. The
 * callbacks find their records by casting the protocol pointer back, and the Media object owns
 * every record, path and agent the core points at.
 */
#include "sim/fs/media.h"

#include <stdexcept>

#include "sim/core/device_path.h"
#include "uefi/guids.h"

namespace sim {

namespace {

// PCI I/O protocol GUID, installed on the SATA controller with a placeholder interface and opened
// by the SATA drivers; only its identity is used here.
constexpr EFI_GUID kPciIoGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

} // namespace

// A USB device behind USB I/O: its descriptor names product string 2.
struct Media::UsbDevice {
  // Must stay the first member, because UsbOf turns the protocol pointer the core passes to each
  // callback back into this record.
  EFI_USB_IO_PROTOCOL Protocol{};
  // GetSupportedLanguages hands out a pointer into this vector, so it must not change while a
  // caller may still hold that table.
  std::vector<uint16_t> Languages;
  // The product string for each language id; GetStringDescriptor copies the entry for the language
  // asked for.
  std::map<uint16_t, std::u16string> Product;
};

// A driver as the component-name protocols show it: controller names by (controller, child),
// answered only in its one language.
struct Media::NameAgent {
  // First member, so GetControllerName can cast the protocol pointer back to this agent.
  EFI_COMPONENT_NAME2_PROTOCOL Protocol{};
  // The one language GetControllerName accepts, compared exactly with the caller's, letter case
  // included.
  std::string Language;
  // Keyed by (controller, child); a null child names the controller itself, as for the USB device.
  std::map<std::pair<EFI_HANDLE, EFI_HANDLE>, std::u16string> Names;
  // Install passes this handle as the agent to OpenProtocol, so the open-protocol records lead
  // from a device to this agent.
  EFI_HANDLE Handle = nullptr;
};

namespace {

Media::UsbDevice& UsbOf(EFI_USB_IO_PROTOCOL* This) {
  return *reinterpret_cast<Media::UsbDevice*>(This);
}

// Fills a fixed descriptor without consulting the device record, so every USB volume reports the
// same ids.
EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_DESCRIPTOR* Out) {
  DxeCore::Active();
  if (Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  (void)UsbOf(This);
  *Out = EFI_USB_DEVICE_DESCRIPTOR{};
  Out->Length = sizeof(EFI_USB_DEVICE_DESCRIPTOR);
  Out->DescriptorType = 1;
  Out->BcdUSB = 0x0200;
  Out->MaxPacketSize0 = 64;
  Out->IdVendor = 0x1D6B;
  Out->IdProduct = 0x0104;
  Out->StrManufacturer = 1;
  // Index 2 is the only one GetStringDescriptor answers; a read of manufacturer index 1 gives
  // EFI_NOT_FOUND.
  Out->StrProduct = 2;
  Out->NumConfigurations = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL* This, UINT16** Table, UINT16* Size) {
  DxeCore::Active();
  if (Table == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Table points at the record's own vector rather than a copy, and Size is in bytes: one language
  // id gives 2.
  Media::UsbDevice& D = UsbOf(This);
  *Table = D.Languages.data();
  *Size = static_cast<UINT16>(D.Languages.size() * sizeof(UINT16)); // in bytes
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL* This, UINT16 Language, UINT8 Index,
                                      CHAR16** String) {
  DxeCore& Core = DxeCore::Active();
  Media::UsbDevice& D = UsbOf(This);
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = D.Product.find(Language);
  // Only the product string is served: any other index, or a language missing from Product, gives
  // EFI_NOT_FOUND, even if that language appears in Languages.
  if (Index != 2 || It == D.Product.end()) {
    return EFI_NOT_FOUND;
  }
  // The string comes in pool memory that the caller frees.
  VOID* Memory = nullptr;
  // The length includes the terminator: a 4-character string takes (4 + 1) * 2 = 10 bytes, and
  // c_str supplies the zero that memcpy copies.
  const UINTN Bytes = (It->second.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(Core.AllocatePool(EfiBootServicesData, Bytes, &Memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Memory, It->second.c_str(), Bytes);
  *String = static_cast<CHAR16*>(Memory);
  return EFI_SUCCESS;
}

// Driver names are never answered; only controller names are modelled.
EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL*, const CHAR8*, CHAR16**) {
  DxeCore::Active();
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller,
                                    EFI_HANDLE Child, const CHAR8* Language, CHAR16** Name) {
  DxeCore::Active();
  auto& Agent = *reinterpret_cast<Media::NameAgent*>(This);
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Each agent serves one language, so any other code, or another spelling of this one, gives
  // EFI_UNSUPPORTED.
  if (Agent.Language != Language) {
    return EFI_UNSUPPORTED;
  }
  // On success Name points into the agent's map rather than into pool memory, so the caller must
  // not free it.
  auto It = Agent.Names.find({Controller, Child});
  if (It == Agent.Names.end()) {
    return EFI_UNSUPPORTED;
  }
  *Name = It->second.data();
  return EFI_SUCCESS;
}

} // namespace

VolumeSpec VolumeSpec::Parse(const std::string& Argument) {
  VolumeSpec Spec;
  // Splits at the first colon, so "hdd:C:/data" gives kind "hdd" and folder "C:/data"; "C:/data"
  // with no kind takes "C" as its kind and is rejected.
  const auto Colon = Argument.find(':');
  if (Colon != std::string::npos) {
    Spec.Kind = Argument.substr(0, Colon);
    Spec.Folder = Argument.substr(Colon + 1);
  } else {
    // Without a colon the kind keeps its default, usb.
    Spec.Folder = Argument;
  }
  for (const char* Known : {"usb", "usb-device", "hdd", "cdrom", "bare"}) {
    if (Spec.Kind == Known) {
      return Spec;
    }
  }
  throw std::runtime_error("unknown volume kind '" + Spec.Kind +
                           "' (usb, usb-device, hdd, cdrom or bare)");
}

// One host file system per spec, in the same order, so Install can pair Volumes_[I] with
// FileSystems_[I].
Media::Media(std::vector<VolumeSpec> Volumes) : Volumes_(std::move(Volumes)) {
  for (const auto& V : Volumes_) {
    FileSystems_.push_back(std::make_unique<HostFileSystem>(V.Folder));
  }
}

Media::~Media() = default;

size_t Media::OpenFiles() const {
  size_t Count = 0;
  for (const auto& F : FileSystems_) {
    Count += F->OpenFiles();
  }
  return Count;
}

void Media::Install(DxeCore& Core) {
  // Paths live as long as the handles that carry them.
  Paths_.reserve(Volumes_.size() * 3 + 1);
  // Creates a named handle and, when a path is given, installs the copy kept in Paths_ as its
  // device path protocol.
  auto Handle = [&](const std::string& Name, const DevicePathBytes* Path) {
    EFI_HANDLE H = Core.CreateImageHandle(Name);
    if (Path != nullptr) {
      Paths_.push_back(*Path);
      Core.InstallProtocol(&H, gEfiDevicePathProtocolGuid, Paths_.back().data());
    }
    return H;
  };
  // Makes a component-name agent on its own handle: Version2 picks the newer protocol advertising
  // "en-US", otherwise the older one advertising "eng".
  auto Agent = [&](const std::string& Name, const std::string& Language, bool Version2) {
    Agents_.push_back(std::make_unique<NameAgent>());
    NameAgent& A = *Agents_.back();
    A.Protocol.GetDriverName = GetDriverName;
    A.Protocol.GetControllerName = GetControllerName;
    A.Protocol.SupportedLanguages = Version2 ? "en-US" : "eng";
    A.Language = Language;
    A.Handle = Core.CreateImageHandle(Name);
    Core.InstallProtocol(&A.Handle,
                         Version2 ? gEfiComponentName2ProtocolGuid : gEfiComponentNameProtocolGuid,
                         &A.Protocol);
    return &A;
  };

  // The SATA controller at 00:1F.2, shared by the disks and CDs, and its driver.
  EFI_HANDLE Sata = nullptr;
  NameAgent* AhciAgent = nullptr;
  const DevicePathBytes SataPath = DevicePath({PciRootNode(0), PciNode(0x1F, 2)});
  // Made on the first hdd or cdrom volume only, so all SATA volumes share this one controller
  // handle and its AHCI agent.
  const auto SataController = [&] {
    if (Sata == nullptr) {
      Sata = Handle("SATA controller", &SataPath);
      Core.InstallProtocol(&Sata, kPciIoGuid, &Placeholder_);
      AhciAgent = Agent("AhciBusDxe", "en-US", true);
    }
  };

  for (size_t I = 0; I < Volumes_.size(); I++) {
    const VolumeSpec& V = Volumes_[I];
    // Narrowed to 8 bits for the first value of the Sata node.
    const auto Index = static_cast<uint8_t>(I);
    const std::string Name = V.Kind + " volume " + std::to_string(I);
    EFI_HANDLE Volume = nullptr;
    if (V.Kind == "usb" || V.Kind == "usb-device") {
      UsbDevices_.push_back(std::make_unique<UsbDevice>());
      UsbDevice& D = *UsbDevices_.back();
      D.Protocol.UsbGetDeviceDescriptor = GetDeviceDescriptor;
      D.Protocol.UsbGetStringDescriptor = GetStringDescriptor;
      D.Protocol.UsbGetSupportedLanguages = GetSupportedLanguages;
      D.Languages = V.UsbLanguages;
      D.Product = V.UsbProduct;
      // The USB node's first value is I + 1, so volume 0 sits at USB(1,0) under PCI device 0x14,
      // function 0.
      const DevicePathBytes DevicePathOfUsb =
          DevicePath({PciRootNode(0), PciNode(0x14, 0), UsbNode(static_cast<uint8_t>(I + 1), 0)});
      EFI_HANDLE Usb = Handle("USB device " + std::to_string(I), &DevicePathOfUsb);
      Core.InstallProtocol(&Usb, gEfiUsbIoProtocolGuid, &D.Protocol);
      NameAgent* Storage = Agent("UsbMassStorageDxe", "en-US", true);
      // Names the USB device itself with a null child; the trailing blanks are part of the name.
      Storage->Names[{Usb, nullptr}] = u"Mass Storage Device   ";
      VOID* Interface = nullptr;
      // Records the mass-storage agent as the driver holding USB I/O on the device, which is how
      // the device's name is reached.
      Core.OpenProtocol(Usb, &gEfiUsbIoProtocolGuid, &Interface, Storage->Handle, Usb,
                        EFI_OPEN_PROTOCOL_BY_DRIVER);
      // For usb-device the file system goes on the USB handle itself, so that handle carries both
      // USB I/O and the file system.
      if (V.Kind == "usb-device") {
        Volume = Usb;
      } else {
        // The partition path repeats the device's nodes and adds an HD node for V.Partition.
        const DevicePathBytes PartitionPath =
            DevicePath({PciRootNode(0), PciNode(0x14, 0), UsbNode(static_cast<uint8_t>(I + 1), 0),
                        HardDriveNode(V.Partition, 2048, 0x100000)});
        Volume = Handle(Name, &PartitionPath);
        Core.InstallProtocol(&Volume, gEfiDiskIoProtocolGuid, &Placeholder_);
      }
    } else if (V.Kind == "hdd" || V.Kind == "cdrom") {
      SataController();
      const DevicePathBytes DiskPath =
          DevicePath({PciRootNode(0), PciNode(0x1F, 2), SataNode(Index, 0xFFFF, 0)});
      EFI_HANDLE Disk = Handle("SATA device " + std::to_string(I), &DiskPath);
      Core.InstallProtocol(&Disk, gEfiBlockIoProtocolGuid, &Placeholder_);
      VOID* Interface = nullptr;
      // The AHCI agent opens the controller's PCI I/O with the disk as its child, so the disk's
      // name is looked up under (Sata, Disk).
      Core.OpenProtocol(Sata, &kPciIoGuid, &Interface, AhciAgent->Handle, Disk,
                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      if (V.Kind == "hdd") {
        // Only one digit, from I % 10: volume 12 is named "SATA Disk 2  ", with two trailing
        // blanks.
        AhciAgent->Names[{Sata, Disk}] = u"SATA Disk " + std::u16string(1, u'0' + I % 10) + u"  ";
      } else {
        // This one answers only through the older protocol, in ISO 639-2.
        NameAgent* Optical = Agent("AtapiDxe", "eng", false);
        Optical->Names[{Sata, Disk}] = u"SATA DVD-ROM";
        // The optical agent opens the controller for the same disk, so the disk has two parent
        // agents, and only this one holds a name for it.
        Core.OpenProtocol(Sata, &kPciIoGuid, &Interface, Optical->Handle, Disk,
                          EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      }
      // An hdd volume ends in an HD node for its partition, a cdrom volume in a CDROM node with
      // entry 0.
      const DevicePathBytes MediaNode =
          V.Kind == "hdd" ? HardDriveNode(V.Partition, 2048, 0x200000) : CdromNode(0, 0, 0x1000);
      const DevicePathBytes VolumePath =
          DevicePath({PciRootNode(0), PciNode(0x1F, 2), SataNode(Index, 0xFFFF, 0), MediaNode});
      Volume = Handle(Name, &VolumePath);
      Core.InstallProtocol(&Volume, gEfiDiskIoProtocolGuid, &Placeholder_);
    } else {
      // A bare volume is a named handle with no device path.
      Volume = Handle(Name, nullptr);
    }
    // Every kind ends with its file system installed on the volume handle, pairing Volumes_[I]
    // with FileSystems_[I].
    Core.InstallProtocol(&Volume, gEfiSimpleFileSystemProtocolGuid, FileSystems_[I]->Interface());
  }
}

} // namespace sim
