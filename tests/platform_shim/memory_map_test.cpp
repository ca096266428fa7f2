// The memory map the shim makes from the machine's SMBIOS memory-device records (QEMU's own
// tables under OVMF): which records count as DIMMs, how many fit, and the HOB list it leaves.
#include <gtest/gtest.h>

#include <vector>

#include "common/hob_walk.h"
#include "common/module_globals.h"
#include "platform_shim/memory_map.h"
#include "sim/core/hob_list.h"
#include "sim/smbios/smbios_service.h"
#include "tests/support/dxe_fixture.h"
#include "uefi/guids.h"
#include "uefi/memory_map_hob.h"
#include "uefi/smbios.h"

namespace {

// A type-17 record of Length formatted bytes with Size (MiB) and Speed (MT/s) where the length
// reaches them, and an empty string set.
std::vector<uint8_t> MemoryDevice(uint8_t Length, uint16_t Size, uint16_t Speed) {
  std::vector<uint8_t> R(Length, 0);
  R[0] = 17;
  R[1] = Length;
  auto Put = [&](size_t At, uint16_t Value) {
    if (At + 1 < R.size()) {
      R[At] = static_cast<uint8_t>(Value);
      R[At + 1] = static_cast<uint8_t>(Value >> 8);
    }
  };
  Put(SMBIOS_TYPE17_SIZE, Size);
  Put(SMBIOS_TYPE17_SPEED, Speed);
  R.insert(R.end(), {0, 0});
  return R;
}

struct Published {
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Dimms = 0;
  std::vector<uint8_t> Hob; // the memory-map HOB, header included; empty when there is none
  bool Topology = false;
};

// Runs the shim's memory-map step on a DXE phase whose SMBIOS table holds Records (no SMBIOS
// protocol when WithSmbios is false) and whose HOB list holds one other GUID HOB.
Published Publish(const std::vector<std::vector<uint8_t>>& Records, bool WithSmbios = true) {
  fixture::SimulatedDxe Dxe;
  SystemTable = Dxe.Core.SystemTable();
  BootServices = SystemTable->BootServices;
  auto Table = std::make_shared<sim::SmbiosTable>();
  for (const auto& R : Records) {
    Table->Add(R.data(), R.size(), "qemu");
  }
  sim::SmbiosService Smbios(Dxe.Core, Table);
  if (WithSmbios) {
    EFI_HANDLE Handle = nullptr;
    Dxe.Core.InstallProtocol(&Handle, gEfiSmbiosProtocolGuid, Smbios.Interface());
  }
  sim::HobList Hobs;
  const UINT8 Other[5] = {1, 2, 3, 4, 5};
  Hobs.CreateGuidHob(gEfiHobListGuid, Other, sizeof(Other));
  HobList = Hobs.Start();

  Published P;
  P.Dimms = PublishMemoryMap(&P.Status);
  P.Topology = Dxe.Core.FindProtocol(gMemoryTopologyProtocolGuid) != nullptr;
  if (HobList != Hobs.Start()) {
    // A new list: the old GUID HOB still in it, the handoff HOB naming its end.
    EXPECT_NE(GetFirstGuidHob(HobList, &gEfiHobListGuid), nullptr);
    const auto* Handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(HobList);
    const auto* End = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(Handoff->EfiEndOfHobList);
    EXPECT_EQ(End->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
    if (const auto* Map = GetFirstGuidHob(HobList, &gMemoryMapHobGuid)) {
      const auto* Bytes = reinterpret_cast<const uint8_t*>(Map);
      P.Hob.assign(Bytes, Bytes + Map->Header.HobLength);
      EXPECT_EQ(Bytes + Map->Header.HobLength, reinterpret_cast<const uint8_t*>(End));
    }
    Dxe.Core.FreePool(HobList);
  }
  HobList = nullptr;
  return P;
}

TEST(PlatformShimMemoryMap, InstalledMemoryDevicesBecomeTheFirstChannelsDimms) {
  const auto Dimm = [](uint16_t Speed) { return MemoryDevice(0x28, 16384, Speed); };
  struct Case {
    const char* Name;
    std::vector<std::vector<uint8_t>> Records;
    UINTN Dimms;
    uint8_t SpeedByte; // MT/s / 100 of the last DIMM counted
  };
  const Case Cases[] = {
      {"two DIMMs", {Dimm(2400), Dimm(2133)}, 2, 21},
      {"empty and unknown-size slots are skipped",
       {MemoryDevice(0x28, 0, 2400), Dimm(1600), MemoryDevice(0x28, 0xFFFF, 2400), Dimm(2400)},
       2,
       24},
      {"at most four", {Dimm(2400), Dimm(2400), Dimm(2400), Dimm(2400), Dimm(2133)}, 4, 24},
      {"a record too short for its size is no DIMM", {MemoryDevice(0x0D, 8192, 0)}, 0, 0},
      {"a record too short for its speed has speed 0", {MemoryDevice(0x15, 8192, 2400)}, 1, 0},
      {"no memory devices", {}, 0, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Published P = Publish(C.Records);
    EXPECT_EQ(P.Status, EFI_SUCCESS);
    EXPECT_EQ(P.Dimms, C.Dimms);
    EXPECT_TRUE(P.Topology);
    ASSERT_EQ(P.Hob.size(), kMemoryMapHobSize);
    for (UINTN Channel = 0; Channel < 4; Channel++) {
      const UINTN At = kHobChannelStride * Channel;
      const uint8_t Expected = Channel < C.Dimms ? 1 : 0;
      EXPECT_EQ(P.Hob[At + kHobChannelEnabled], Expected) << Channel;
      EXPECT_EQ(P.Hob[At + kHobDimmPresent], Expected) << Channel;
    }
    EXPECT_EQ(P.Hob[kHobNodeEnabled], C.Dimms != 0 ? 1 : 0);
    EXPECT_EQ(P.Hob[kHobNodeByte33], C.SpeedByte);
    EXPECT_EQ(P.Hob[kHobEvenNodesOnly], 1);
  }
}

TEST(PlatformShimMemoryMap, WithoutSmbiosNothingIsPublished) {
  const Published P = Publish({MemoryDevice(0x28, 16384, 2400)}, false);
  EXPECT_EQ(P.Status, EFI_NOT_FOUND);
  EXPECT_EQ(P.Dimms, 0u);
  EXPECT_TRUE(P.Hob.empty());
  EXPECT_FALSE(P.Topology);
}

} // namespace
