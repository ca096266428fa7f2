/*
 * Builds binary device paths node by node and matches one path against another node by node. Each
 * node builder encodes its fields little-endian and hands type, subtype and payload to Node, which
 * adds the four-byte header. DevicePath joins finished nodes and appends the end node.
 * MatchDevicePathPrefix walks two paths already in memory by reading each node's own length field.
 */
#include "sim/core/device_path.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Type byte of both end-of-instance and end-of-path nodes; the prefix walk stops at the first one
// it meets in Prefix.
constexpr uint8_t kEndType = 0x7F;
// Bound on a walk over a path a module built, against one without an end node.
constexpr size_t kMaxPathBytes = 0x10000;

// The header is type, subtype, then the total length including the header as a little-endian
// 16-bit value: a 2-byte payload gives length 6, stored as 06 00. The largest node built here, the
// hard-drive node, is 42 bytes.
DevicePathBytes Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t>& Data) {
  const size_t Length = 4 + Data.size();
  DevicePathBytes N(Length);
  N[0] = Type;
  N[1] = SubType;
  N[2] = static_cast<uint8_t>(Length);
  N[3] = static_cast<uint8_t>(Length >> 8);
  std::copy(Data.begin(), Data.end(), N.begin() + 4);
  return N;
}

// Combines the two little-endian length bytes; the caller must already know the node's header lies
// inside the path.
size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL* N) {
  return static_cast<size_t>(N->Length[0] | (N->Length[1] << 8));
}

// Advances by the node's stated length, so a node with length 0 would yield itself; the prefix
// match rejects Path nodes shorter than a header before it steps.
const EFI_DEVICE_PATH_PROTOCOL* Next(const EFI_DEVICE_PATH_PROTOCOL* N) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const uint8_t*>(N) +
                                                           NodeLength(N));
}

} // namespace

DevicePathBytes PciRootNode(uint32_t Uid) {
  // ACPI node with the PNP0A03 identifier.
  const uint32_t Hid = 0x0A0341D0;
  return Node(0x02, 0x01,
              {static_cast<uint8_t>(Hid), static_cast<uint8_t>(Hid >> 8),
               static_cast<uint8_t>(Hid >> 16), static_cast<uint8_t>(Hid >> 24),
               static_cast<uint8_t>(Uid), static_cast<uint8_t>(Uid >> 8),
               static_cast<uint8_t>(Uid >> 16), static_cast<uint8_t>(Uid >> 24)});
}

DevicePathBytes PciNode(uint8_t Device, uint8_t Function) {
  // The payload stores function before device, the reverse of the parameter order.
  return Node(0x01, 0x01, {Function, Device});
}

DevicePathBytes UsbNode(uint8_t ParentPort, uint8_t Interface) {
  return Node(0x03, 0x05, {ParentPort, Interface});
}

DevicePathBytes UnitNode(uint8_t Lun) {
  return Node(0x03, 0x11, {Lun});
}

namespace {
// Appends the low Bytes bytes of Value, least significant first: PutLittle(Out, 0x1234, 2) appends
// 34 then 12.
void PutLittle(std::vector<uint8_t>& Out, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; I++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  }
}
} // namespace

DevicePathBytes SataNode(uint16_t HbaPort, uint16_t MultiplierPort, uint16_t Lun) {
  std::vector<uint8_t> Data;
  PutLittle(Data, HbaPort, 2);
  PutLittle(Data, MultiplierPort, 2);
  PutLittle(Data, Lun, 2);
  return Node(0x03, 0x12, Data);
}

// The number, start and size fields that hard-drive and CD-ROM nodes begin with.
std::vector<uint8_t> MediaExtent(uint32_t Number, uint64_t Start, uint64_t Size) {
  std::vector<uint8_t> Data;
  PutLittle(Data, Number, 4);
  PutLittle(Data, Start, 8);
  PutLittle(Data, Size, 8);
  return Data;
}

// Payload is the 20-byte extent, 16 zero signature bytes, then two format bytes: 38 bytes of data.
DevicePathBytes HardDriveNode(uint32_t Partition, uint64_t Start, uint64_t Size) {
  std::vector<uint8_t> Data = MediaExtent(Partition, Start, Size);
  Data.resize(Data.size() + 16); // no signature
  Data.push_back(0x01);          // MBR partition table
  Data.push_back(0x00);          // no signature
  return Node(0x04, 0x01, Data);
}

DevicePathBytes CdromNode(uint32_t BootEntry, uint64_t Start, uint64_t Size) {
  return Node(0x04, 0x02, MediaExtent(BootEntry, Start, Size));
}

DevicePathBytes DevicePath(const std::vector<DevicePathBytes>& Nodes) {
  DevicePathBytes Path;
  for (const auto& N : Nodes) {
    Path.insert(Path.end(), N.begin(), N.end());
  }
  // The end node is a bare header, so its length field reads 4.
  const DevicePathBytes End = {kEndType, 0xFF, 0x04, 0x00};
  Path.insert(Path.end(), End.begin(), End.end());
  return Path;
}

std::optional<size_t> MatchDevicePathPrefix(const EFI_DEVICE_PATH_PROTOCOL* Prefix,
                                            const EFI_DEVICE_PATH_PROTOCOL* Path) {
  size_t Matched = 0;
  // A Prefix made of just an end node matches at once with 0 bytes.
  while (Prefix->Type != kEndType) {
    const size_t Length = NodeLength(Path);
    // The tests run in this order so memcmp only compares bytes once both nodes have the same
    // length of at least a header, and never beyond the kMaxPathBytes bound. Example: a Prefix of
    // a 12-byte PCI root node and a 6-byte PCI node matches a longer Path that starts with the
    // same two nodes, giving 18.
    if (Path->Type == kEndType || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) ||
        Matched + Length > kMaxPathBytes || NodeLength(Prefix) != Length ||
        std::memcmp(Prefix, Path, Length) != 0) {
      return std::nullopt;
    }
    Matched += Length;
    Prefix = Next(Prefix);
    Path = Next(Path);
  }
  return Matched;
}

} // namespace sim
