// LocateDevicePath picks, among the handles that carry the protocol, the one whose device path
// matches the most leading whole nodes of the path asked for, and hands back the rest.
#include <gtest/gtest.h>

#include <list>

#include "sim/core/device_path.h"
#include "sim/core/dxe_core.h"
#include "tests/support/dxe_fixture.h"
#include "uefi/guids.h"

namespace {

using sim::DevicePath;
using sim::DevicePathBytes;
using sim::PciNode;
using sim::PciRootNode;
using sim::UnitNode;
using sim::UsbNode;

constexpr EFI_GUID kBlockIo = gEfiBlockIoProtocolGuid;

// Builds one path from Nodes followed by Tail's raw bytes. Tail must supply its own end node,
// because the one from Nodes is removed.
DevicePathBytes Join(std::vector<DevicePathBytes> Nodes, DevicePathBytes Tail) {
  DevicePathBytes Path = DevicePath(Nodes);
  Path.resize(Path.size() - 4); // drop the end node
  Path.insert(Path.end(), Tail.begin(), Tail.end());
  return Path;
}

// Sets up five handles under two root bridges, each carrying a device path. All but the disk also
// carry Block I/O, so the nearest handle that has the protocol can be further up the path than the
// longest match.
class Locate : public ::testing::Test, protected fixture::SimulatedDxe {
protected:
  Locate() {
    const auto Root = PciRootNode(0);
    const auto Usb = PciNode(0x1D, 0);
    Add("controller", {Root, Usb}, true);
    Add("hub", {Root, Usb, UsbNode(0, 0), UsbNode(0, 0)}, true);
    Add("disk without block io", {Root, Usb, UsbNode(0, 0), UsbNode(0, 0), UsbNode(2, 0)}, false);
    Add("sata", {Root, PciNode(0x1F, 2)}, true);
    Add("second root", {PciRootNode(1)}, true);
  }
  // Each path is stored before its address is installed, so the handle's device path points at
  // bytes that outlive the call.
  void Add(const std::string& Name, std::vector<DevicePathBytes> Nodes, bool BlockIo) {
    Paths_.push_back(DevicePath(Nodes));
    EFI_HANDLE H = Core.CreateImageHandle(Name);
    Core.InstallProtocol(&H, gEfiDevicePathProtocolGuid, Paths_.back().data());
    if (BlockIo) {
      Core.InstallProtocol(&H, kBlockIo, &Interface_);
    }
  }

  EFI_BOOT_SERVICES* BS = Core.BootServices();

private:
  std::list<DevicePathBytes> Paths_; // stable addresses for the handles' paths
  int Interface_ = 0;
};

TEST_F(Locate, NearestHandleWithTheProtocolAndTheRemainingPath) {
  const auto Root = PciRootNode(0);
  const auto Usb = PciNode(0x1D, 0);
  // The standard end-of-path node and end-of-instance node, each with a 4-byte header and no data.
  const DevicePathBytes End = {0x7F, 0xFF, 0x04, 0x00};
  const DevicePathBytes InstanceEnd = {0x7F, 0x01, 0x04, 0x00};
  struct Case {
    const char* Name;
    DevicePathBytes Path;
    EFI_STATUS Status;
    const char* Handle;
    size_t RemainingAt; // bytes of Path matched
  };
  const DevicePathBytes Tool =
      DevicePath({Root, Usb, UsbNode(0, 0), UsbNode(0, 0), UsbNode(2, 0), UnitNode(2)});
  // The offsets follow from the node sizes: the root node is 12 bytes and the PCI and USB nodes
  // are 6 each. The controller is 12 + 6 = 18, the hub adds two USB nodes to reach 30, and the
  // second root alone is 12. The "node shorter than its header" case gives a length of 2, below
  // the 4-byte header, so nothing matches.
  const Case Cases[] = {
      // The disk node is nearer but has no Block I/O: the hub is the nearest that has.
      {"tool disk path", Tool, EFI_SUCCESS, "hub", 12 + 6 + 6 + 6},
      {"exact controller path", DevicePath({Root, Usb}), EFI_SUCCESS, "controller", 18},
      {"first instance of two", Join({Root, Usb}, Join({InstanceEnd, Root}, End)), EFI_SUCCESS,
       "controller", 18},
      {"other function", DevicePath({Root, PciNode(0x1D, 1)}), EFI_NOT_FOUND, "", 0},
      {"path shorter than every handle", DevicePath({Root}), EFI_NOT_FOUND, "", 0},
      {"second root bridge", DevicePath({PciRootNode(1), Usb}), EFI_SUCCESS, "second root", 12},
      // A node that differs only in its length field is another node.
      {"longer node",
       Join({Root, Usb}, {0x03, 0x05, 0x07, 0x00, 0x00, 0x00, 0x09, 0x7F, 0xFF, 0x04, 0x00}),
       EFI_SUCCESS, "controller", 18},
      {"node shorter than its header",
       Join({Root}, {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}), EFI_NOT_FOUND, "", 0},
      {"end node only", End, EFI_NOT_FOUND, "", 0},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    // A copy, so that Path.data() gives a base from which to measure how far Remaining moved.
    DevicePathBytes Path = K.Path;
    auto* Start = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data());
    EFI_DEVICE_PATH_PROTOCOL* Remaining = Start;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(BS->LocateDevicePath(&kBlockIo, &Remaining, &Handle), K.Status);
    if (K.Status == EFI_SUCCESS) {
      EXPECT_EQ(Core.HandleName(Handle), K.Handle);
      EXPECT_EQ(reinterpret_cast<UINT8*>(Remaining) - Path.data(),
                static_cast<ptrdiff_t>(K.RemainingAt));
    } else {
      // On failure Remaining is left pointing at the start of the path.
      EXPECT_EQ(Remaining, Start);
    }
  }
}

TEST_F(Locate, InvalidArgumentsAndDisconnect) {
  DevicePathBytes Path = DevicePath({PciRootNode(0), PciNode(0x1D, 0)});
  auto* P = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data());
  EFI_DEVICE_PATH_PROTOCOL* Null = nullptr;
  EFI_HANDLE Handle = nullptr;
  // Each required pointer being null is refused, including a non-null pointer to a null path.
  EXPECT_EQ(BS->LocateDevicePath(nullptr, &P, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->LocateDevicePath(&kBlockIo, nullptr, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->LocateDevicePath(&kBlockIo, &Null, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->LocateDevicePath(&kBlockIo, &P, nullptr), EFI_INVALID_PARAMETER);

  ASSERT_EQ(BS->LocateDevicePath(&kBlockIo, &P, &Handle), EFI_SUCCESS);
  // The exact controller path found the "controller" handle, which is the one name the disconnect
  // list records.
  EXPECT_EQ(BS->DisconnectController(Handle, nullptr, nullptr), EFI_SUCCESS);
  int NotAHandle = 0;
  // An address that is not a handle is refused and is not added to Disconnected.
  EXPECT_EQ(BS->DisconnectController(&NotAHandle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Core.Disconnected, std::vector<std::string>{"controller"});
}

} // namespace
