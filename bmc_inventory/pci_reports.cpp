// PCIe inventory reports, run once PCI enumeration is complete: the identity and MAC address
// reports, then which of the three switch-card slots hold a Q7 card.
#include "bmc_inventory/pci_reports.h"

#include "common/debug.h"
#include "common/memory.h"
#include "common/module_globals.h"
#include "uefi/guids.h"

BOOLEAN LocateIpmiTransport() {
  if (gIpmiTransport != nullptr) {
    return TRUE;
  }
  const EFI_STATUS Status = BootServices->LocateProtocol(&gEfiDxeIpmiTransportProtocolGuid, nullptr,
                                                         reinterpret_cast<VOID**>(&gIpmiTransport));
  if (EFI_ERROR(Status)) {
    gIpmiTransport = nullptr;
    return FALSE;
  }
  return gIpmiTransport != nullptr;
}

VOID ForEachRootPort(BOOLEAN (*Visit)(UINT8 Bus, UINT8 Dev, UINT8 Fn)) {
  for (UINT8 Bus : kRootBuses) {
    for (UINT8 Dev : kRootDevices) {
      for (UINT8 Fn : kRootFunctions) {
        if (!Visit(Bus, Dev, Fn)) {
          return;
        }
      }
    }
  }
}

EFI_STATUS SendInventoryRequest(const VOID* Request, UINT8 RequestSize, UINT8* Response) {
  UINT8 ResponseSize = 4;
  ZeroMem(Response, 4);
  return gIpmiTransport->SendIpmiCommand(gIpmiTransport, IPMI_NETFN_OEM, 0, OEM_CMD_INVENTORY,
                                         static_cast<const UINT8*>(Request), RequestSize, Response,
                                         &ResponseSize);
}

// Size of the range a BAR decodes, from the bits that stay set after writing all ones.
static UINT64 SizeBar0(UINTN Bus, UINTN Dev, UINTN Fn, BOOLEAN Is64Bit) {
  const UINT8 Command = ConfigRead8(Bus, Dev, Fn, PCI_COMMAND);
  // No decoding while the BAR holds the sizing pattern.
  ConfigWrite8(Bus, Dev, Fn, PCI_COMMAND, static_cast<UINT8>(Command & ~PCI_COMMAND_MEMORY_SPACE));
  const UINT32 Low = ConfigRead32(Bus, Dev, Fn, PCI_BAR0);
  ConfigWrite32(Bus, Dev, Fn, PCI_BAR0, 0xFFFFFFFFU);
  UINT64 Writable = ConfigRead32(Bus, Dev, Fn, PCI_BAR0) & ~0xFULL;
  ConfigWrite32(Bus, Dev, Fn, PCI_BAR0, Low);
  if (Is64Bit) {
    const UINT32 High = ConfigRead32(Bus, Dev, Fn, PCI_BAR1);
    ConfigWrite32(Bus, Dev, Fn, PCI_BAR1, 0xFFFFFFFFU);
    Writable |= static_cast<UINT64>(ConfigRead32(Bus, Dev, Fn, PCI_BAR1)) << 32;
    ConfigWrite32(Bus, Dev, Fn, PCI_BAR1, High);
  }
  ConfigWrite8(Bus, Dev, Fn, PCI_COMMAND, Command);
  // The size is the lowest address bit the BAR lets software set.
  return Writable & (~Writable + 1);
}

BOOLEAN ReadMemoryBar0(UINTN Bus, UINTN Dev, UINTN Fn, BAR_WINDOW* Window) {
  Window->Base = 0;
  Window->Size = 0;
  const UINT32 Bar0 = ConfigRead32(Bus, Dev, Fn, PCI_BAR0);
  if ((Bar0 & 0x01) != 0) {
    return FALSE;
  }
  const BOOLEAN Is64Bit = (Bar0 & 0x04) != 0;
  UINT64 Base = Bar0 & ~0xFULL;
  if (Is64Bit) {
    Base |= static_cast<UINT64>(ConfigRead32(Bus, Dev, Fn, PCI_BAR1)) << 32;
  }
  Window->Base = Base;
  // A BAR of 0 was never assigned: whatever sits at those addresses is not this device.
  Window->Size = Base == 0 ? 0 : SizeBar0(Bus, Dev, Fn, Is64Bit);
  return TRUE;
}

BOOLEAN BarRead32(const BAR_WINDOW* Window, UINT64 Offset, UINT32* Value) {
  if (Window->Size < 4 || Offset > Window->Size - 4) {
    *Value = 0;
    return FALSE;
  }
  *Value = MmioRead32(static_cast<UINTN>(Window->Base + Offset));
  return TRUE;
}

// Switch-card slots: the root port each sits behind and the bit it sets in the presence byte.
struct Q7_SLOT {
  UINT8 Bus, Device, Function;
  const CHAR8* Message;
};
static const Q7_SLOT kQ7Slots[3] = {
    {0x00, 3, 0, "[VYR] sot1 secondary BusNumber %x\n"},
    {0x80, 2, 0, "[VYR] sot2 secondary BusNumber %x\n"},
    {0x80, 3, 0, "[VYR] sot3 secondary BusNumber %x\n"},
};
// The PCI Express switch that marks a Q7 card: a PLX PEX 8747.
inline constexpr UINT16 kQ7SwitchVendor = 0x10B5;
inline constexpr UINT16 kQ7SwitchDevice = 0x8747;

static VOID ReportQ7Presence() {
  UINT8 Presence = 0;
  for (UINTN Slot = 0; Slot < 3; Slot++) {
    const Q7_SLOT& Port = kQ7Slots[Slot];
    const UINT8 Secondary = ConfigRead8(Port.Bus, Port.Device, Port.Function, PCI_SECONDARY_BUS);
    DebugPrint(DEBUG_ALL, Port.Message, Secondary);
    if (BusBehind(Port.Bus, Secondary) &&
        ConfigRead16(Secondary, 0, 0, PCI_VENDOR_ID) == kQ7SwitchVendor &&
        ConfigRead16(Secondary, 0, 0, PCI_DEVICE_ID) == kQ7SwitchDevice) {
      Presence = static_cast<UINT8>(Presence | (1U << Slot));
    }
  }
  DebugPrint(DEBUG_ALL, "[VYR] Q7 present info %x\n", Presence);
  if (!LocateIpmiTransport()) {
    return;
  }
  const UINT8 Request[6] = {kEnterprise[0],      kEnterprise[1], kEnterprise[2],
                            OEM_SUB_Q7_PRESENCE, Presence,       0x00};
  UINT8 Response[4];
  const EFI_STATUS Status = SendInventoryRequest(Request, sizeof(Request), Response);
  DebugPrint(DEBUG_INFO, "[VYR] Send Q7 info to BMC:%r ,%x,%x,%x,%x\n", Status, Response[0],
             Response[1], Response[2], Response[3]);
}

VOID EFIAPI UpdateQ7InfoCallBack(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  (void)Context;
  ReportNicMacAddresses();
  ReportI350Identity();
  ReportOptionCardIdentities();
  ReportI350MacAddresses();
  ReportQ7Presence();
}
