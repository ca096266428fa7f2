// The BMC's virtual USB disk as the host firmware sees it once the USB stack has enumerated it:
// a handle with a device path for every device from the PCI root bridge down (root bridge 0,
// the USB host controller at 00:1D.0, the hubs on the way, the disk) and Block I/O on the
// disk's logical unit. The disk's contents are not modelled; nothing here reads or writes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/core/device_path.h"
#include "sim/core/dxe_core.h"

namespace sim {

class UsbToolDisk {
public:
  // The board's "tool_disk" key: absent or false, no disk; true or {"ports": [0, 0, 2],
  // "lun": 2} (the defaults), where "ports" are the downstream ports from the root hub and
  // "lun": null puts Block I/O on the USB device itself (no logical-unit node). Throws
  // std::runtime_error on a bad description.
  explicit UsbToolDisk(const nlohmann::json& Description);
  bool Present() const { return Present_; }
  // Installs the handles; the object must outlive the core.
  void Install(DxeCore& Core);

private:
  struct Device {
    std::string Name;
    DevicePathBytes Path;
    bool BlockIo;
  };
  bool Present_ = false;
  std::vector<uint8_t> Ports_ = {0, 0, 2};
  std::optional<uint8_t> Lun_ = 2;
  std::vector<Device> Devices_;
  // What the Block I/O handle carries: its revision; the media are not modelled.
  UINT64 BlockIoRevision_ = 0x00020001;
};

} // namespace sim
