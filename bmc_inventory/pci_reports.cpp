// PCIe inventory reports, run once PCI enumeration is complete.
#include "bmc_inventory/bmc_inventory.h"

VOID EFIAPI UpdateQ7InfoCallBack(EFI_EVENT Event, VOID* Context) {
  // The identity, MAC address and switch-card reports are added here as they are built; until
  // then the notification has nothing to send.
  (void)Event;
  (void)Context;
}
