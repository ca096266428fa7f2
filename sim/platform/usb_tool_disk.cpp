/*
 * Builds, from the board's tool_disk description, the chain of devices from PCI root bridge 0 down
 * to the disk, each with its full device path. Install then publishes every device as its own
 * handle carrying Device Path, and adds Block I/O only on the one device marked for it.
 */
#include "sim/platform/usb_tool_disk.h"

#include <stdexcept>

#include "sim/board/board_format.h"
#include "uefi/guids.h"

namespace sim {

UsbToolDisk::UsbToolDisk(const nlohmann::json& D) {
  // Null or false leaves Present_ false and Devices_ empty, so Install adds no handles.
  if (D.is_null() || (D.is_boolean() && !D.get<bool>())) {
    return;
  }
  Present_ = true;
  if (D.is_object()) {
    CheckKeys(D, {"ports", "lun"}, "tool_disk");
    if (D.contains("ports")) {
      Ports_ = D["ports"].get<std::vector<uint8_t>>();
      // With no port there would be no USB node at all, so at least one is required.
      if (Ports_.empty()) {
        throw std::runtime_error("tool_disk.ports: at least the root hub's port");
      }
    }
    if (D.contains("lun")) {
      // Null clears the default LUN, so Block I/O moves to the last USB device node.
      Lun_ = D["lun"].is_null() ? std::nullopt : std::optional<uint8_t>(D["lun"].get<uint8_t>());
    }
  } else if (!D.is_boolean()) {
    throw std::runtime_error("tool_disk: true, false or {\"ports\", \"lun\"}");
  }

  // Nodes grows by one node per device, so each path is its parent's plus one node; the defaults
  // give six devices: the bridge, the controller, hubs at 0 and 0/0, the disk at 0/0/2 and LUN 2.
  std::vector<DevicePathBytes> Nodes = {PciRootNode(0)};
  Devices_.push_back({"PCI root bridge 0", DevicePath(Nodes), false});
  Nodes.push_back(PciNode(0x1D, 0));
  Devices_.push_back({"USB host controller 00:1d.0", DevicePath(Nodes), false});
  std::string Where;
  for (size_t I = 0; I < Ports_.size(); I++) {
    Nodes.push_back(UsbNode(Ports_[I], 0));
    Where += (I ? "/" : "") + std::to_string(Ports_[I]);
    // The deepest port is the disk and the earlier ones are hubs; the disk gets Block I/O only
    // when there is no LUN node.
    const bool Last = I + 1 == Ports_.size();
    Devices_.push_back(
        {Last ? "iVORA HDisk (USB port " + Where + ")" : "USB hub (port " + Where + ")",
         DevicePath(Nodes), Last && !Lun_});
  }
  if (Lun_) {
    Nodes.push_back(UnitNode(*Lun_));
    Devices_.push_back({"iVORA HDisk LUN " + std::to_string(*Lun_), DevicePath(Nodes), true});
  }
}

void UsbToolDisk::Install(DxeCore& Core) {
  for (Device& D : Devices_) {
    EFI_HANDLE Handle = Core.CreateImageHandle(D.Name);
    // The handle points into Devices_, so the vector must not change after Install.
    Core.InstallProtocol(&Handle, gEfiDevicePathProtocolGuid, D.Path.data());
    if (D.BlockIo) {
      Core.InstallProtocol(&Handle, gEfiBlockIoProtocolGuid, &BlockIoRevision_);
    }
  }
}

} // namespace sim
