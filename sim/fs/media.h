// Volumes as the firmware's storage stack would leave them, each over a host folder: the
// controller and device handles with their device paths, the USB device with its descriptor,
// language table and product strings, the drivers' component names reached through the
// protocols they have open, and the simple file system on the volume's handle.
//
//   usb         a partition of a USB stick: .../USB(n,0)/HD(p,...); the mass-storage driver has
//               the USB device open and names it ("Mass Storage Device", with trailing blanks)
//   usb-device  a file system on the USB device itself (no partition): named by its product
//               string, read in each of its languages
//   hdd         a partition of a SATA disk: .../Sata(n,0xFFFF,0)/HD(p,...); the disk has no name
//               of its own, the SATA controller's driver names it as its child
//   cdrom       a CD on SATA: .../Sata(n,0xFFFF,0)/CDROM(0,...); named through component name
//               (ISO 639-2 "eng") only
//   bare        a file system handle without a device path
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/device_path.h"
#include "sim/core/dxe_core.h"
#include "sim/fs/host_file_system.h"
#include "uefi/component_name.h"
#include "uefi/usb_io.h"

namespace sim {

struct VolumeSpec {
  std::string Kind = "usb";
  std::filesystem::path Folder;
  uint32_t Partition = 1;
  // The USB device's languages and its product string in each; a language without a string
  // fails to read it.
  std::vector<uint16_t> UsbLanguages = {0x0409};
  std::map<uint16_t, std::u16string> UsbProduct = {{0x0409, u"Vyr Tool Stick"}};

  // "[KIND:]FOLDER", KIND one of the kinds above (usb by default). Throws std::runtime_error.
  static VolumeSpec Parse(const std::string& Argument);
};

class Media {
public:
  explicit Media(std::vector<VolumeSpec> Volumes);
  Media(const Media&) = delete;
  Media& operator=(const Media&) = delete;
  ~Media();

  // Builds the handles. The object must outlive the core.
  void Install(DxeCore& Core);
  // File handles opened on any volume and not closed.
  size_t OpenFiles() const;
  HostFileSystem& FileSystem(size_t Volume) { return *FileSystems_[Volume]; }

  struct UsbDevice;
  struct NameAgent;

private:
  std::vector<VolumeSpec> Volumes_;
  std::vector<std::unique_ptr<HostFileSystem>> FileSystems_;
  std::vector<std::unique_ptr<UsbDevice>> UsbDevices_;
  std::vector<std::unique_ptr<NameAgent>> Agents_;
  std::vector<DevicePathBytes> Paths_;
  UINT64 Placeholder_ = 0; // interface of protocols that nothing calls here
};

} // namespace sim
