// PCIe identity records: one for the onboard I350, one for each add-in card found behind the
// processor root ports, with the card's IDs, the slot number and the link facts of its port.
#include "bmc_inventory/pci_reports.h"

#include "common/debug.h"
#include "common/memory.h"
#include "common/module_globals.h"

// Index of the last add-in record; counts on across every run of the report.
static UINT8 mCardIndex;

// Zeroing first leaves Reserved, Zero and the subsystem IDs at 0 unless a later step fills them;
// the enterprise bytes come from kEnterpriseAlt, not the kEnterprise that the Q7 and security
// requests use.
static VOID StartIdentityRecord(PCIE_IDENTITY_RECORD* Record, UINT8 Index) {
  ZeroMem(Record, sizeof(*Record));
  Record->Enterprise[0] = kEnterpriseAlt[0];
  Record->Enterprise[1] = kEnterpriseAlt[1];
  Record->Enterprise[2] = kEnterpriseAlt[2];
  Record->SubCommand = OEM_SUB_PCIE_IDENTITY;
  Record->Index = Index;
}

// Maximum link speed in tenths of GT/s for the codes of 2.5, 5 and 8 GT/s; any other code is
// passed on as it is.
static UINT8 MaxSpeedTenths(UINT8 Code) {
  // Example: code 2 gives 50 (5.0 GT/s); code 4 has no case and comes back as 4, so the field then
  // holds a code rather than a speed.
  switch (Code) {
  case 1:
    return 25;
  case 2:
    return 50;
  case 3:
    return 80;
  default:
    return Code;
  }
}

// Low and High split a 16-bit value only for the debug lines: 0x1234 gives 0x34 and 0x12.
static UINT8 Low(UINT16 Value) {
  return static_cast<UINT8>(Value);
}
static UINT8 High(UINT16 Value) {
  return static_cast<UINT8>(Value >> 8);
}

// Where the onboard port's PCI Express capability is taken from: its Capabilities Pointer, with
// the two reserved low bits masked as the PCI rules require. A pointer into the header (below
// 0x40, 0 included) names no capability; 0 is returned and the slot and link fields stay 0.
static UINT8 PortCapability(UINT8 Pointer) {
  // Example: a pointer of 0x43 yields offset 0x40; a pointer of 0x3C yields 0.
  const UINT8 Offset = static_cast<UINT8>(Pointer & 0xFC);
  return Offset < 0x40 ? 0 : Offset;
}

// Reports the onboard port as record index 0: after checking the transport and the function behind
// the fixed root port, it fills the slot, link and ID fields and sends the record once, leaving
// mCardIndex untouched.
VOID ReportI350Identity() {
  // Without an IPMI transport the record could not be sent, so no configuration access is made at
  // all.
  if (!LocateIpmiTransport()) {
    return;
  }
  const UINT8 Bus = kI350PortBus, Dev = kI350PortDevice, Fn = kI350PortFunction;
  const UINT8 Secondary = ConfigRead8(Bus, Dev, Fn, PCI_SECONDARY_BUS);
  const UINT8 Subordinate = ConfigRead8(Bus, Dev, Fn, PCI_SUBORDINATE_BUS);
  DebugPrint(DEBUG_ALL, "[VYR] I350ID Secondary BusNumber %x,subordinate bus number %x\n",
             Secondary, Subordinate);
  // A secondary bus of 0xFF, or one not above bus 0, leaves nothing to identify and no record is
  // sent.
  if (!BusBehind(Bus, Secondary)) {
    return;
  }
  // The IDs come from device 0, function 0 of the secondary bus.
  const UINT16 VendorId = ConfigRead16(Secondary, 0, 0, PCI_VENDOR_ID);
  const UINT16 DeviceId = ConfigRead16(Secondary, 0, 0, PCI_DEVICE_ID);
  DebugPrint(DEBUG_ALL, "[VYR] I350ID VendorID= %4x\n", VendorId);
  DebugPrint(DEBUG_ALL, "[VYR] I350ID DeviceID= %4x\n", DeviceId);
  // 0xFFFF is what a read returns when no function answers; either ID reading so skips the record.
  if (VendorId == 0xFFFF || DeviceId == 0xFFFF) {
    return;
  }

  PCIE_IDENTITY_RECORD Record;
  StartIdentityRecord(&Record, 0);
  const UINT8 Pointer = ConfigRead8(Bus, Dev, Fn, PCI_CAPABILITIES_POINTER);
  const UINT8 Capability = PortCapability(Pointer);
  // The debug line shows the raw pointer, before PortCapability masks it.
  DebugPrint(DEBUG_ALL, "[VYR] I350ID SlotNumBase= %2x\n", Pointer);

  // With no valid capability offset the read is skipped and the slot number stays 0.
  const UINT32 SlotCapabilities =
      Capability == 0 ? 0 : ConfigRead32(Bus, Dev, Fn, Capability + PCIE_SLOT_CAPABILITIES);
  // Bits 31:19 of Slot Capabilities are the physical slot number, e.g. 0x00280000 >> 19 = 5; the
  // 13 bits fit the 16-bit field.
  Record.SlotNumber = static_cast<UINT16>(SlotCapabilities >> 19);
  DebugPrint(DEBUG_ALL,
             "[VYR] I350ID SlotNumOri= %8x,SlotNum = %4x,Index = %2x,SlotNumLow = %2x,SlotNumHigh "
             "= %2x\n",
             SlotCapabilities, Record.SlotNumber, 0, Low(Record.SlotNumber),
             High(Record.SlotNumber));

  DebugPrint(DEBUG_ALL, "[VYR] I350ID LinkBase= %2x\n", Pointer);
  const UINT16 LinkStatus =
      Capability == 0 ? 0 : ConfigRead16(Bus, Dev, Fn, Capability + PCIE_LINK_STATUS);
  // Link Status bits 9:4 are the negotiated width and bits 3:0 the current speed code: 0x1043
  // gives width 4 and speed code 3.
  Record.LinkWidth = static_cast<UINT8>((LinkStatus >> 4) & 0x3F);
  Record.LinkSpeed = static_cast<UINT8>(LinkStatus & 0x0F);
  DebugPrint(DEBUG_ALL, "[VYR] I350ID LinkOri= %4x,LinkWidth = %2x,LinkSpd = %2x\n", LinkStatus,
             Record.LinkWidth, Record.LinkSpeed);

  DebugPrint(DEBUG_ALL, "[VYR] I350ID LinkBase= %2x\n", Pointer);
  // A 16-bit read takes only the low half of Link Capabilities, which holds the maximum speed code
  // in bits 3:0; code 3 becomes MaxLinkSpeed 80.
  const UINT16 LinkCapabilities =
      Capability == 0 ? 0 : ConfigRead16(Bus, Dev, Fn, Capability + PCIE_LINK_CAPABILITIES);
  Record.MaxLinkSpeedCode = static_cast<UINT8>(LinkCapabilities & 0x0F);
  DebugPrint(DEBUG_ALL, "[VYR] I350ID LinkOri= %4x,MaxLnkSpd = %2x\n", LinkCapabilities,
             Record.MaxLinkSpeedCode);
  DebugPrint(DEBUG_ALL, "[VYR] I350ID GenFlag = %2x\n", Record.MaxLinkSpeedCode);
  Record.MaxLinkSpeed = MaxSpeedTenths(Record.MaxLinkSpeedCode);
  DebugPrint(DEBUG_ALL, "[VYR] I350ID MaxLnkSpd = %2x\n", Record.MaxLinkSpeed);

  Record.VendorId = VendorId;
  Record.DeviceId = DeviceId;
  DebugPrint(DEBUG_ALL, "[VYR] I350ID VendorID = %4x,VendorIDLow = %2x,VendorIDHigh = %2x\n",
             VendorId, Low(VendorId), High(VendorId));
  DebugPrint(DEBUG_ALL, "[VYR] I350ID DeviceID = %4x,DeviceIDLow = %2x,DeviceIDHigh = %2x\n",
             DeviceId, Low(DeviceId), High(DeviceId));
  Record.SecondaryBus = Secondary;
  Record.SubordinateBus = Subordinate;
  // Subsystem IDs are read from the same function without a header-type check, unlike in
  // ReportCardBehind.
  Record.SubsystemVendorId = ConfigRead16(Secondary, 0, 0, PCI_SUBSYSTEM_VENDOR_ID);
  Record.SubsystemId = ConfigRead16(Secondary, 0, 0, PCI_SUBSYSTEM_ID);
  DebugPrint(
      DEBUG_ALL, "[VYR] I350ID SubVendorID = %4x,SubVendorIDLow = %2x,SubVendorIDHigh = %2x\n",
      Record.SubsystemVendorId, Low(Record.SubsystemVendorId), High(Record.SubsystemVendorId));
  DebugPrint(DEBUG_ALL,
             "[VYR] I350ID SubDeviceID = %4x,SubDeviceIDLow = %2x,SubDeviceIDHigh = %2x\n",
             Record.SubsystemId, Low(Record.SubsystemId), High(Record.SubsystemId));

  UINT8 Response[4];
  // The whole 52-byte record is sent; the status and the four answer bytes are only logged and
  // never change what happens next.
  const EFI_STATUS Status = SendInventoryRequest(&Record, sizeof(Record), Response);
  DebugPrint(DEBUG_INFO, "[VYR] Send I350ID to BMC:%r ,%x,%x,%x,%x\n", Status, Response[0],
             Response[1], Response[2], Response[3]);
}

// Fills the IDs of a card that carries a bridge from the first endpoint (device 0 to 31,
// function 0) on the bridge's last bus. Without one the bridge's own IDs stay and the
// subsystem IDs stay zero.
static VOID IdentifyBehindBridge(PCIE_IDENTITY_RECORD* Record, UINT8 Secondary, UINT8 Bus,
                                 UINT8 Dev, UINT8 Fn) {
  // Next is the subordinate bus of the card's bridge at device 0 of Secondary, the highest bus
  // below it: a bridge on bus 3 with buses 4 and 5 below gives Next = 5, and only bus 5 is
  // scanned.
  const UINT8 Next = ConfigRead8(Secondary, 0, 0, PCI_SUBORDINATE_BUS);
  DebugPrint(DEBUG_ALL, "[VYR] Type1 OptionCard BusNumberNext %x  HeaderType = %x\n", Next, 1);
  // A Next of 0xFF, or one not above Secondary, leaves the record as the caller filled it.
  if (!BusBehind(Secondary, Next)) {
    return;
  }
  for (UINT8 Device = 0; Device < 32; Device++) {
    // Only bit 0 of Header Type is kept, so the multi-function bit does not matter; an empty
    // device slot reads 0xFF, tests as 1 and is skipped like a bridge.
    const UINT8 HeaderType = ConfigRead8(Next, Device, 0, PCI_HEADER_TYPE) & 0x01;
    DebugPrint(DEBUG_ALL,
               "[VYR] Type1 OptionCard BusNumberNext %x  DeviceIndexSub %x HeaderType = %x\n", Next,
               Device, HeaderType);
    if (HeaderType != 0) {
      continue;
    }
    // These four reads overwrite the IDs the caller stored from the bridge.
    Record->VendorId = ConfigRead16(Next, Device, 0, PCI_VENDOR_ID);
    Record->DeviceId = ConfigRead16(Next, Device, 0, PCI_DEVICE_ID);
    Record->SubsystemVendorId = ConfigRead16(Next, Device, 0, PCI_SUBSYSTEM_VENDOR_ID);
    Record->SubsystemId = ConfigRead16(Next, Device, 0, PCI_SUBSYSTEM_ID);
    // The debug lines name the root port (Bus, Dev, Fn), not the endpoint's own location.
    DebugPrint(DEBUG_ALL,
               "[VYR] Type10 OptionCard Bus %x  Device %x Function %x VendorID = %4x,VendorIDLow "
               "= %2x,VendorIDHigh = %2x\n",
               Bus, Dev, Fn, Record->VendorId, Low(Record->VendorId), High(Record->VendorId));
    DebugPrint(DEBUG_ALL,
               "[VYR] Type10 OptionCard Bus %x  Device %x Function %x DeviceID = %4x,DeviceIDLow "
               "= %2x,DeviceIDHigh = %2x\n",
               Bus, Dev, Fn, Record->DeviceId, Low(Record->DeviceId), High(Record->DeviceId));
    DebugPrint(DEBUG_ALL,
               "[VYR] Type10 OptionCard Bus %x  Device %x Function %x SubVendorID = "
               "%4x,SubVendorIDLow = %2x,SubVendorIDHigh = %2x\n",
               Bus, Dev, Fn, Record->SubsystemVendorId, Low(Record->SubsystemVendorId),
               High(Record->SubsystemVendorId));
    DebugPrint(DEBUG_ALL,
               "[VYR] Type10 OptionCard Bus %x  Device %x Function %x SubDeviceID = "
               "%4x,SubDeviceIDLow = %2x,SubDeviceIDHigh = %2x\n",
               Bus, Dev, Fn, Record->SubsystemId, Low(Record->SubsystemId),
               High(Record->SubsystemId));
    // The first match ends the scan; any further endpoints on Next are not reported.
    return;
  }
}

// Reports the card behind one root port; the walk always goes on.
static BOOLEAN ReportCardBehind(UINT8 Bus, UINT8 Dev, UINT8 Fn) {
  // The steps match ReportI350Identity, but the PCI Express capability is taken from the fixed
  // offset kRootPortPcieCapability instead of from the Capabilities Pointer.
  const UINT8 Secondary = ConfigRead8(Bus, Dev, Fn, PCI_SECONDARY_BUS);
  const UINT8 Subordinate = ConfigRead8(Bus, Dev, Fn, PCI_SUBORDINATE_BUS);
  DebugPrint(DEBUG_ALL,
             "[VYR] Bus %x  Device %x Function %x OptionCard Secondary BusNumber %x,subordinate "
             "bus number is %x\n",
             Bus, Dev, Fn, Secondary, Subordinate);
  // An empty port is skipped with TRUE like every other path, so all 12 ports (2 buses, 3 devices,
  // 2 functions) are visited.
  if (!BusBehind(Bus, Secondary)) {
    return TRUE;
  }
  const UINT16 VendorId = ConfigRead16(Secondary, 0, 0, PCI_VENDOR_ID);
  DebugPrint(DEBUG_ALL, "[VYR] Bus %x  Device %x Function %x OptionCard VendorID= %4x\n", Bus, Dev,
             Fn, VendorId);
  const UINT16 DeviceId = ConfigRead16(Secondary, 0, 0, PCI_DEVICE_ID);
  DebugPrint(DEBUG_ALL, "[VYR] Bus %x  Device %x Function %x OptionCard DeviceID= %4x\n", Bus, Dev,
             Fn, DeviceId);
  if (VendorId == 0xFFFF || DeviceId == 0xFFFF) {
    return TRUE;
  }

  PCIE_IDENTITY_RECORD Record;
  // The pre-increment gives the first card index 1; ports skipped above take no index, so the
  // indices stay consecutive over the cards found.
  StartIdentityRecord(&Record, ++mCardIndex);
  const UINTN Capability = kRootPortPcieCapability;
  const UINT32 SlotCapabilities = ConfigRead32(Bus, Dev, Fn, Capability + PCIE_SLOT_CAPABILITIES);
  Record.SlotNumber = static_cast<UINT16>(SlotCapabilities >> 19);
  DebugPrint(DEBUG_ALL,
             "[VYR] OptionCard Bus %x  Device %x Function %x SlotNumOri= %8x,SlotNum = %4x,Index "
             "= %2x,SlotNumLow = %2x,SlotNumHigh = %2x\n",
             Bus, Dev, Fn, SlotCapabilities, Record.SlotNumber, Record.Index,
             Low(Record.SlotNumber), High(Record.SlotNumber));
  const UINT16 LinkStatus = ConfigRead16(Bus, Dev, Fn, Capability + PCIE_LINK_STATUS);
  Record.LinkWidth = static_cast<UINT8>((LinkStatus >> 4) & 0x3F);
  Record.LinkSpeed = static_cast<UINT8>(LinkStatus & 0x0F);
  DebugPrint(DEBUG_ALL,
             "[VYR] OptionCard Bus %x  Device %x Function %x LinkOri= %4x,LinkWidth = "
             "%2x,LinkSpd = %2x\n",
             Bus, Dev, Fn, LinkStatus, Record.LinkWidth, Record.LinkSpeed);
  const UINT16 LinkCapabilities = ConfigRead16(Bus, Dev, Fn, Capability + PCIE_LINK_CAPABILITIES);
  Record.MaxLinkSpeedCode = static_cast<UINT8>(LinkCapabilities & 0x0F);
  DebugPrint(DEBUG_ALL,
             "[VYR] OptionCard Bus %x  Device %x Function %x LinkOri= %4x,MaxLnkSpd = %2x\n", Bus,
             Dev, Fn, LinkCapabilities, Record.MaxLinkSpeedCode);
  DebugPrint(DEBUG_ALL, "[VYR] OptionCard Bus %x  Device %x Function %x GenFlag = %2x\n", Bus, Dev,
             Fn, Record.MaxLinkSpeedCode);
  Record.MaxLinkSpeed = MaxSpeedTenths(Record.MaxLinkSpeedCode);
  DebugPrint(DEBUG_ALL, "[VYR] OptionCard Bus %x  Device %x Function %x MaxLnkSpd = %2x\n", Bus,
             Dev, Fn, Record.MaxLinkSpeed);

  Record.VendorId = VendorId;
  Record.DeviceId = DeviceId;
  DebugPrint(DEBUG_ALL,
             "[VYR] OptionCard Bus %x  Device %x Function %x VendorID = %4x,VendorIDLow = "
             "%2x,VendorIDHigh = %2x\n",
             Bus, Dev, Fn, VendorId, Low(VendorId), High(VendorId));
  DebugPrint(DEBUG_ALL,
             "[VYR] OptionCard Bus %x  Device %x Function %x DeviceID = %4x,DeviceIDLow = "
             "%2x,DeviceIDHigh = %2x\n",
             Bus, Dev, Fn, DeviceId, Low(DeviceId), High(DeviceId));
  Record.SecondaryBus = Secondary;
  Record.SubordinateBus = Subordinate;

  // The card's first function decides where the subsystem IDs come from: header type 0 is an
  // endpoint whose own IDs are used, type 1 a bridge or switch whose endpoint is sought on its
  // last bus.
  const UINT8 HeaderType = ConfigRead8(Secondary, 0, 0, PCI_HEADER_TYPE) & 0x01;
  DebugPrint(DEBUG_ALL, "[VYR] OptionCard Bus %x  Device %x Function %x HeaderType = %x\n", Bus,
             Dev, Fn, HeaderType);
  if (HeaderType == 0) {
    Record.SubsystemVendorId = ConfigRead16(Secondary, 0, 0, PCI_SUBSYSTEM_VENDOR_ID);
    Record.SubsystemId = ConfigRead16(Secondary, 0, 0, PCI_SUBSYSTEM_ID);
    DebugPrint(DEBUG_ALL,
               "[VYR] Type0 OptionCard Bus %x  Device %x Function %x SubVendorID = "
               "%4x,SubVendorIDLow = %2x,SubVendorIDHigh = %2x\n",
               Bus, Dev, Fn, Record.SubsystemVendorId, Low(Record.SubsystemVendorId),
               High(Record.SubsystemVendorId));
    DebugPrint(DEBUG_ALL,
               "[VYR] Type0 OptionCard Bus %x  Device %x Function %x SubDeviceID = "
               "%4x,SubDeviceIDLow = %2x,SubDeviceIDHigh = %2x\n",
               Bus, Dev, Fn, Record.SubsystemId, Low(Record.SubsystemId), High(Record.SubsystemId));
  } else {
    IdentifyBehindBridge(&Record, Secondary, Bus, Dev, Fn);
  }

  UINT8 Response[4];
  // One record is sent per card found, whatever became of earlier sends.
  const EFI_STATUS Status = SendInventoryRequest(&Record, sizeof(Record), Response);
  DebugPrint(DEBUG_INFO, "[VYR] Send PCIeID Bus %x  Device %x Function %x to BMC:%r ,%x,%x,%x,%x\n",
             Bus, Dev, Fn, Status, Response[0], Response[1], Response[2], Response[3]);
  return TRUE;
}

// Without a transport no port is read and no record is sent.
VOID ReportOptionCardIdentities() {
  if (LocateIpmiTransport()) {
    ForEachRootPort(ReportCardBehind);
  }
}
