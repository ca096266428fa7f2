// Shared pieces of the PCIe inventory reports: configuration access confined to one function,
// the transport lookup, the records sent to the BMC and the decoding of a memory BAR.
#pragma once

#include "bmc_inventory/bmc_inventory.h"
#include "common/pci_express.h"

// Processor root ports the add-in reports walk: devices 1 to 3, functions 0 and 2, on the root
// buses of both sockets, with their PCI Express capability at a fixed offset.
inline constexpr UINT8 kRootBuses[2] = {0x00, 0x80};
inline constexpr UINT8 kRootDevices[3] = {1, 2, 3};
inline constexpr UINT8 kRootFunctions[2] = {0, 2};
inline constexpr UINTN kRootPortPcieCapability = 0x90;

// Root port of the onboard I350.
inline constexpr UINT8 kI350PortBus = 0x00;
inline constexpr UINT8 kI350PortDevice = 0x1C;
inline constexpr UINT8 kI350PortFunction = 4;

// Configuration registers.
#define PCI_VENDOR_ID 0x00
#define PCI_DEVICE_ID 0x02
#define PCI_COMMAND 0x04
#define PCI_HEADER_TYPE 0x0E
#define PCI_BAR0 0x10
#define PCI_BAR1 0x14
#define PCI_SECONDARY_BUS 0x19
#define PCI_SUBORDINATE_BUS 0x1A
#define PCI_SUBSYSTEM_VENDOR_ID 0x2C
#define PCI_SUBSYSTEM_ID 0x2E
#define PCI_CAPABILITIES_POINTER 0x34
#define PCI_COMMAND_MEMORY_SPACE 0x02
// Registers of the PCI Express capability, relative to its start.
#define PCIE_LINK_CAPABILITIES 0x0C
#define PCIE_LINK_STATUS 0x12
#define PCIE_SLOT_CAPABILITIES 0x14

// Configuration access to one function. The register offset is kept within the function's
// 4 KB, so a bad offset can never reach the next function's space.
inline UINT8 ConfigRead8(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg) {
  return PciRead8(Bus, Dev, Fn, Reg & 0xFFF);
}
inline UINT16 ConfigRead16(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg) {
  return PciRead16(Bus, Dev, Fn, Reg & 0xFFF);
}
inline UINT32 ConfigRead32(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg) {
  return PciRead32(Bus, Dev, Fn, Reg & 0xFFF);
}
inline VOID ConfigWrite8(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg, UINT8 Value) {
  PciWrite8(Bus, Dev, Fn, Reg & 0xFFF, Value);
}
inline VOID ConfigWrite32(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg, UINT32 Value) {
  PciWrite32(Bus, Dev, Fn, Reg & 0xFFF, Value);
}

// True when a bridge on Bus reports a secondary bus that can hold devices: 0xFF is what an
// absent or disabled bridge reads, and a bus number not above the bridge's own means the bus
// numbers were never assigned (reading it would find the bridge's own bus).
inline BOOLEAN BusBehind(UINTN Bus, UINT8 Secondary) {
  return Secondary != 0xFF && Secondary > Bus;
}

// Calls Visit for each processor root port in walk order (bus, then device, then function)
// until it returns FALSE.
VOID ForEachRootPort(BOOLEAN (*Visit)(UINT8 Bus, UINT8 Dev, UINT8 Fn));

// Locates the IPMI transport into gIpmiTransport when it is still null.
BOOLEAN LocateIpmiTransport();
// Sends one inventory request (NetFn 0x36, Cmd 0x0B) with a 4-byte answer buffer, cleared
// first, so a short or missing answer prints as zeros.
EFI_STATUS SendInventoryRequest(const VOID* Request, UINT8 RequestSize, UINT8* Response);

#pragma pack(push, 1)
// PCIe identity record (sub-command 0x1D).
struct PCIE_IDENTITY_RECORD {
  UINT8 Enterprise[3];
  UINT8 SubCommand;
  UINT8 Reserved;
  UINT8 Index; // 0 for the onboard I350, then 1, 2, ... for add-in cards
  UINT16 SlotNumber;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 SubsystemVendorId;
  UINT16 SubsystemId;
  UINT8 SecondaryBus;
  UINT8 SubordinateBus;
  UINT8 LinkWidth;
  UINT8 LinkSpeed;
  UINT8 MaxLinkSpeed; // tenths of GT/s for the known codes, else the code itself
  UINT8 MaxLinkSpeedCode;
  UINT8 Zero[30];
};
// One port of a MAC address report.
struct MAC_PORT_RECORD {
  UINT8 Port; // 1-based
  UINT8 Slot; // low byte of the slot number, 0 for the onboard I350
  UINT8 Address[6];
};
// MAC address report (sub-command 0x15); always sent whole.
struct MAC_ADDRESS_REPORT {
  UINT8 Enterprise[3];
  UINT8 SubCommand;
  UINT8 PortCount;
  MAC_PORT_RECORD Ports[17];
};
#pragma pack(pop)
static_assert(sizeof(PCIE_IDENTITY_RECORD) == 52, "identity record");
static_assert(offsetof(PCIE_IDENTITY_RECORD, SlotNumber) == 6, "slot number");
static_assert(offsetof(PCIE_IDENTITY_RECORD, VendorId) == 8, "IDs");
static_assert(offsetof(PCIE_IDENTITY_RECORD, SubsystemVendorId) == 12, "subsystem IDs");
static_assert(offsetof(PCIE_IDENTITY_RECORD, SecondaryBus) == 16, "bus numbers");
static_assert(offsetof(PCIE_IDENTITY_RECORD, LinkWidth) == 18, "link");
static_assert(offsetof(PCIE_IDENTITY_RECORD, Zero) == 22, "tail");
static_assert(sizeof(MAC_PORT_RECORD) == 8, "port record");
static_assert(sizeof(MAC_ADDRESS_REPORT) == 141, "MAC report");
static_assert(offsetof(MAC_ADDRESS_REPORT, Ports) == 5, "port records");

// The memory range a function's BAR0 decodes. Size 0: nothing may be read through it (an I/O
// BAR, an unassigned BAR of 0, an absent function).
struct BAR_WINDOW {
  UINT64 Base;
  UINT64 Size;
};

// Reads BAR0 of (Bus, Dev, Fn) and the range it decodes: the flag bits are masked off, BAR1
// supplies the upper half of a 64-bit BAR, and the size comes from the usual sizing write with
// memory decoding off meanwhile (the Command register is left as it was found). Returns FALSE,
// with an empty window, when BAR0 is an I/O BAR.
BOOLEAN ReadMemoryBar0(UINTN Bus, UINTN Dev, UINTN Fn, BAR_WINDOW* Window);
// Reads the 32-bit register at Offset of a BAR when the BAR decodes it; else 0 and FALSE.
BOOLEAN BarRead32(const BAR_WINDOW* Window, UINT64 Offset, UINT32* Value);
