// Interfaces of the platform services that the modules call.
#pragma once

#include "uefi/base.h"

// The platform's debug-print service. Only its first member is used: it formats Format with the
// variable arguments and emits the text when ErrorLevel passes the platform's own filter.
struct DEBUG_PRINT_SERVICE {
  VOID(EFIAPI* Print)(UINTN ErrorLevel, const CHAR8* Format, VA_LIST Marker);
};

// The platform's IPMI transport ("IpmiTransportProtocol" in messages). SendIpmiCommand is the
// third pointer-sized member; the first two belong to the transport and are not used here.
struct EFI_IPMI_TRANSPORT;
typedef EFI_STATUS(EFIAPI* EFI_IPMI_SEND_COMMAND)(EFI_IPMI_TRANSPORT* This, UINT8 NetFunction,
                                                  UINT8 Lun, UINT8 Command,
                                                  const UINT8* CommandData, UINT8 CommandDataSize,
                                                  UINT8* ResponseData, UINT8* ResponseDataSize);

struct EFI_IPMI_TRANSPORT {
  UINT64 Revision;
  VOID* TransportContext;
  EFI_IPMI_SEND_COMMAND SendIpmiCommand;
};
#if VYR_X64
static_assert(offsetof(EFI_IPMI_TRANSPORT, SendIpmiCommand) == 16, "third pointer-sized member");
#endif

// IPMI network functions and commands used by the modules.
#define IPMI_NETFN_CHASSIS 0x00
#define IPMI_NETFN_OEM 0x36
#define IPMI_CHASSIS_GET_SYSTEM_BOOT_OPTIONS 0x09
