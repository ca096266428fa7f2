// MAC address reports: one per supported add-in network card behind the processor root ports,
// and one for the four ports of the onboard I350. The addresses are read from each controller's
// receive-address registers through its memory BAR0.
#include "bmc_inventory/pci_reports.h"

#include "common/debug.h"
#include "common/memory.h"
#include "common/module_globals.h"

// Supported add-in network cards and where their first MAC address sits in BAR0. The first
// row whose Vendor ID, Device ID and Subsystem Vendor ID all match wins.
struct NETWORK_CARD {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 SubsystemVendorId;
  UINT32 AddressLow;  // MAC bytes 0..3, least significant first
  UINT32 AddressHigh; // MAC bytes 4..5 in its two low bytes
};
static const NETWORK_CARD kNetworkCards[] = {
    {0x8086, 0x10FB, 0x103C, 0xA200, 0xA204}, {0x8086, 0x10FB, 0xE4B9, 0xA200, 0xA204},
    {0x8086, 0x10FB, 0xFFFF, 0xA200, 0xA204}, {0x8086, 0x1572, 0x8086, 0x1E2120, 0x1E2140},
    {0x8086, 0x1521, 0xFFFF, 0x5400, 0x5404}, {0x8086, 0x1521, 0x103C, 0x5400, 0x5404},
    {0x8086, 0x1528, 0x103C, 0xA200, 0xA204},
};

// Receive-address registers of the onboard I350.
inline constexpr UINT32 kI350AddressLow = 0x5400;
inline constexpr UINT32 kI350AddressHigh = 0x5404;

static VOID StartMacReport(MAC_ADDRESS_REPORT* Report) {
  ZeroMem(Report, sizeof(*Report));
  Report->Enterprise[0] = kEnterpriseAlt[0];
  Report->Enterprise[1] = kEnterpriseAlt[1];
  Report->Enterprise[2] = kEnterpriseAlt[2];
  Report->SubCommand = OEM_SUB_MAC_ADDRESSES;
}

static VOID StoreAddress(MAC_PORT_RECORD* Port, UINT32 Low, UINT32 High) {
  for (UINTN Byte = 0; Byte < 4; Byte++) {
    Port->Address[Byte] = static_cast<UINT8>(Low >> (8 * Byte));
  }
  Port->Address[4] = static_cast<UINT8>(High);
  Port->Address[5] = static_cast<UINT8>(High >> 8);
}

static const NETWORK_CARD* FindNetworkCard(UINT16 VendorId, UINT16 DeviceId,
                                           UINT16 SubsystemVendorId) {
  for (const NETWORK_CARD& Card : kNetworkCards) {
    if (Card.VendorId == VendorId && Card.DeviceId == DeviceId &&
        Card.SubsystemVendorId == SubsystemVendorId) {
      return &Card;
    }
  }
  return nullptr;
}

// Reports the card behind one root port. Returns FALSE when a function with an I/O BAR0 ends
// the whole report.
static BOOLEAN ReportCardMacAddresses(UINT8 Bus, UINT8 Dev, UINT8 Fn) {
  MAC_ADDRESS_REPORT Report;
  StartMacReport(&Report);
  const UINT8 Secondary = ConfigRead8(Bus, Dev, Fn, PCI_SECONDARY_BUS);
  if (!BusBehind(Bus, Secondary)) {
    return TRUE;
  }
  const UINT16 VendorId = ConfigRead16(Secondary, 0, 0, PCI_VENDOR_ID);
  const UINT16 DeviceId = ConfigRead16(Secondary, 0, 0, PCI_DEVICE_ID);
  const UINT16 SubsystemVendorId = ConfigRead16(Secondary, 0, 0, PCI_SUBSYSTEM_VENDOR_ID);
  const UINT16 SubsystemId = ConfigRead16(Secondary, 0, 0, PCI_SUBSYSTEM_ID);
  if (VendorId == 0xFFFF || DeviceId == 0xFFFF) {
    return TRUE;
  }
  const NETWORK_CARD* Card = FindNetworkCard(VendorId, DeviceId, SubsystemVendorId);
  if (Card == nullptr) {
    return TRUE;
  }
  const UINT16 SlotNumber = static_cast<UINT16>(
      ConfigRead32(Bus, Dev, Fn, kRootPortPcieCapability + PCIE_SLOT_CAPABILITIES) >> 19);

  // One port per function up to the highest function that is this card's controller.
  UINT8 PortCount = 0;
  for (UINT8 Function = 0; Function < 4; Function++) {
    if (ConfigRead16(Secondary, 0, Function, PCI_VENDOR_ID) == Card->VendorId &&
        ConfigRead16(Secondary, 0, Function, PCI_DEVICE_ID) == Card->DeviceId &&
        ConfigRead16(Secondary, 0, Function, PCI_SUBSYSTEM_VENDOR_ID) == Card->SubsystemVendorId) {
      PortCount = static_cast<UINT8>(Function + 1);
    }
  }

  for (UINT8 Function = 0; Function < PortCount; Function++) {
    UINT32 Low = 0, High = 0;
    // An absent function in between has no registers to read; its port goes out without an
    // address rather than ending the report.
    if (ConfigRead16(Secondary, 0, Function, PCI_VENDOR_ID) != 0xFFFF) {
      const UINT8 Command = ConfigRead8(Secondary, 0, Function, PCI_COMMAND);
      ConfigWrite8(Secondary, 0, Function, PCI_COMMAND,
                   static_cast<UINT8>(Command | PCI_COMMAND_MEMORY_SPACE));
      BAR_WINDOW Bar;
      if (!ReadMemoryBar0(Secondary, 0, Function, &Bar)) {
        ConfigWrite8(Secondary, 0, Function, PCI_COMMAND, Command);
        return FALSE;
      }
      BarRead32(&Bar, Card->AddressLow, &Low);
      BarRead32(&Bar, Card->AddressHigh, &High);
      ConfigWrite8(Secondary, 0, Function, PCI_COMMAND, Command);
    }
    MAC_PORT_RECORD* Port = &Report.Ports[Function];
    Port->Port = static_cast<UINT8>(Function + 1);
    Port->Slot = static_cast<UINT8>(SlotNumber);
    StoreAddress(Port, Low, High);
    DebugPrint(DEBUG_INFO,
               "NetCard Mac Address MacAddressH[%X] = %X,MacAddressL[%X]=%X,              "
               "VendorID=%X,DeviceID=%X,SubVendorID=%X,SubsystemID=%X,SlotNum=%X\n",
               Function, Low, Function, High, VendorId, DeviceId, SubsystemVendorId, SubsystemId,
               SlotNumber);
  }

  Report.PortCount = PortCount;
  if (PortCount == 0) {
    return TRUE;
  }
  UINT8 Response[4];
  const EFI_STATUS Status = SendInventoryRequest(&Report, sizeof(Report), Response);
  DebugPrint(DEBUG_INFO,
             "Send NetCard(VendorID=0x%X, DeviceID=0x%X,SubVendorID=0x%X, SubsystemID=0x%X)     "
             "          MAC Address info to BMC:%r ,%x,%x,%x,%x\n",
             VendorId, DeviceId, SubsystemVendorId, SubsystemId, Status, Response[0], Response[1],
             Response[2], Response[3]);
  BootServices->Stall(1000);
  return TRUE;
}

VOID ReportNicMacAddresses() {
  if (LocateIpmiTransport()) {
    ForEachRootPort(ReportCardMacAddresses);
  }
}

// Messages of the I350 report, one text per function.
struct I350_MESSAGES {
  const CHAR8* CommandSaved;    // Command byte as found
  const CHAR8* CommandEnabled;  // read back after enabling memory space only
  const CHAR8* Base;            // register base
  const CHAR8* LowRegister;     // first address register
  const CHAR8* LowBytes;        // MAC bytes 0..3
  const CHAR8* HighRegister;    // second address register
  const CHAR8* HighBytes;       // MAC bytes 4..5
  const CHAR8* CommandRestore;  // Command byte to restore
  const CHAR8* CommandRestored; // read back after restoring
};
static const I350_MESSAGES kI350Messages[4] = {
    {"[VYR] I350 mac address MemoryAccess11 %x\n", "[VYR] I350 mac address MemoryAccess12 %x\n",
     "[VYR] I350 mac BaseAddr01 %x\n", "[VYR] I350 mac MacAddrHOriginal01 %x\n",
     "[VYR] I350 mac MacAddr1H %2x,%2x,%2x,%2x\n", "[VYR] I350 mac MacAddrLOriginal01 %x\n",
     "[VYR] I350 mac MacAddr1L %2x,%2x\n", "[VYR] I350 mac address MemoryAccess13 %x\n",
     "[VYR] I350 mac address MemoryAccess14 %x\n"},
    {"[VYR] I350 mac address MemoryAccess21 %x\n", "[VYR] I350 mac address MemoryAccess22 %x\n",
     "[VYR] I350 mac BaseAddr02 %x\n", "[VYR] I350 mac MacAddrHOriginal02 %x\n",
     "[VYR] I350 mac MacAddr2H %x,%x,%x,%x\n", "[VYR] I350 mac MacAddrLOriginal02 %x\n",
     "[VYR] I350 mac MacAddr2L %x,%x\n", "[VYR] I350 mac address MemoryAccess23 %x\n",
     "[VYR] I350 mac address MemoryAccess24 %x\n"},
    {"[VYR] I350 mac address MemoryAccess31 %x\n", "[VYR] I350 mac address MemoryAccess32 %x\n",
     "[VYR] I350 mac BaseAddr03 %x\n", "[VYR] I350 mac MacAddrHOriginal03 %x\n",
     "[VYR] I350 mac MacAddr3H %x,%x,%x,%x\n", "[VYR] I350 mac MacAddrLOriginal03 %x\n",
     "[VYR] I350 mac MacAddr3L %x,%x\n", "[VYR] I350 mac address MemoryAccess33 %x\n",
     "[VYR] I350 mac address MemoryAccess34 %x\n"},
    // The fourth port prints the third port's texts for the first two Command messages.
    {"[VYR] I350 mac address MemoryAccess31 %x\n", "[VYR] I350 mac address MemoryAccess32 %x\n",
     "[VYR] I350 mac BaseAddr04 %x\n", "[VYR] I350 mac MacAddrHOriginal04 %x\n",
     "[VYR] I350 mac MacAddr4H %x,%x,%x,%x\n", "[VYR] I350 mac MacAddrLOriginal04 %x\n",
     "[VYR] I350 mac MacAddr4L %x,%x\n", "[VYR] I350 mac address MemoryAccess43 %x\n",
     "[VYR] I350 mac address MemoryAccess44 %x\n"},
};

VOID ReportI350MacAddresses() {
  MAC_ADDRESS_REPORT Report;
  StartMacReport(&Report);
  Report.PortCount = 4;
  for (UINT8 Port = 0; Port < 4; Port++) {
    Report.Ports[Port].Port = static_cast<UINT8>(Port + 1);
  }

  const UINT8 Secondary =
      ConfigRead8(kI350PortBus, kI350PortDevice, kI350PortFunction, PCI_SECONDARY_BUS);
  DebugPrint(DEBUG_ALL, "[VYR] I350 mac address secondary BusNumber %x\n", Secondary);
  const BOOLEAN Present = BusBehind(kI350PortBus, Secondary);
  for (UINT8 Function = 0; Present && Function < 4; Function++) {
    const I350_MESSAGES& Text = kI350Messages[Function];
    const UINT8 Command = ConfigRead8(Secondary, 0, Function, PCI_COMMAND);
    DebugPrint(DEBUG_ALL, Text.CommandSaved, Command);
    ConfigWrite8(Secondary, 0, Function, PCI_COMMAND, PCI_COMMAND_MEMORY_SPACE);
    DebugPrint(DEBUG_ALL, Text.CommandEnabled, ConfigRead8(Secondary, 0, Function, PCI_COMMAND));

    // BAR0 as an address: flag bits masked, BAR1 as the upper half of a 64-bit BAR.
    BAR_WINDOW Bar;
    ReadMemoryBar0(Secondary, 0, Function, &Bar);
    DebugPrint(DEBUG_ALL, Text.Base, static_cast<UINT32>(Bar.Base));
    UINT32 Low = 0, High = 0;
    BarRead32(&Bar, kI350AddressLow, &Low);
    DebugPrint(DEBUG_ALL, Text.LowRegister, Low);
    MAC_PORT_RECORD* Port = &Report.Ports[Function];
    StoreAddress(Port, Low, 0);
    DebugPrint(DEBUG_ALL, Text.LowBytes, Port->Address[0], Port->Address[1], Port->Address[2],
               Port->Address[3]);
    BarRead32(&Bar, kI350AddressHigh, &High);
    DebugPrint(DEBUG_ALL, Text.HighRegister, High);
    StoreAddress(Port, Low, High);
    DebugPrint(DEBUG_ALL, Text.HighBytes, Port->Address[4], Port->Address[5]);

    DebugPrint(DEBUG_ALL, Text.CommandRestore, Command);
    ConfigWrite8(Secondary, 0, Function, PCI_COMMAND, Command);
    DebugPrint(DEBUG_ALL, Text.CommandRestored, ConfigRead8(Secondary, 0, Function, PCI_COMMAND));
  }

  if (!LocateIpmiTransport() || !Present) {
    return;
  }
  UINT8 Response[4];
  const EFI_STATUS Status = SendInventoryRequest(&Report, sizeof(Report), Response);
  DebugPrint(DEBUG_INFO, "[VYR] Send I350 MAC Addr info to BMC:%r ,%x,%x,%x,%x\n", Status,
             Response[0], Response[1], Response[2], Response[3]);
}
