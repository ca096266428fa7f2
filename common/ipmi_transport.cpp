/*
 * Looks up the IPMI transport protocol through boot services, returning null on failure and
 * passing the status back.
 */
#include "common/ipmi_transport.h"

#include "common/module_globals.h"
#include "uefi/guids.h"

EFI_IPMI_TRANSPORT* LocateIpmiTransport(EFI_STATUS* Status) {
  EFI_IPMI_TRANSPORT* Transport = nullptr;
  *Status = BootServices->LocateProtocol(&gEfiDxeIpmiTransportProtocolGuid, nullptr,
                                         reinterpret_cast<VOID**>(&Transport));
  return EFI_ERROR(*Status) ? nullptr : Transport;
}
