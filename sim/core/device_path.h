// Binary device paths as the platform builds them for its handles, and the node-wise prefix
// match that LocateDevicePath uses.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "uefi/system_table.h"

namespace sim {

using DevicePathBytes = std::vector<uint8_t>;

// Single nodes (no end node).
DevicePathBytes PciRootNode(uint32_t Uid);
DevicePathBytes PciNode(uint8_t Device, uint8_t Function);
DevicePathBytes UsbNode(uint8_t ParentPort, uint8_t Interface);
DevicePathBytes UnitNode(uint8_t Lun);
DevicePathBytes SataNode(uint16_t HbaPort, uint16_t MultiplierPort, uint16_t Lun);
// Media nodes: a partition (MBR signature type, no signature) and an El Torito boot entry.
DevicePathBytes HardDriveNode(uint32_t Partition, uint64_t Start, uint64_t Size);
DevicePathBytes CdromNode(uint32_t BootEntry, uint64_t Start, uint64_t Size);
// The nodes in order, closed by the end-of-path node.
DevicePathBytes DevicePath(const std::vector<DevicePathBytes>& Nodes);

// When every node of Prefix's first instance equals the node at the same place in Path, the
// number of bytes of Path those nodes take; else nothing. Whole nodes only: type, subtype,
// length and data must agree. A node of Path shorter than its header ends the match.
std::optional<size_t> MatchDevicePathPrefix(const EFI_DEVICE_PATH_PROTOCOL* Prefix,
                                            const EFI_DEVICE_PATH_PROTOCOL* Path);

} // namespace sim
