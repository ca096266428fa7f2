// IpmiPing: a test application that sends Get Device ID through the platform's IPMI transport a
// fixed number of times and prints how many answered. The BMC's transcript time-stamps every
// exchange, so the round trips per second are read from there.
#include "common/console_print.h"
#include "common/ipmi_transport.h"
#include "common/module_globals.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, FALSE};

static constexpr UINT32 kRoundTrips = 200;

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  (void)Image;
  (void)Table;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_IPMI_TRANSPORT* Transport = LocateIpmiTransport(&Status);
  if (Transport == nullptr) {
    ConsolePrint("IpmiPing: no IPMI transport: %r\n", Status);
    return Status;
  }
  UINT32 Failed = 0;
  EFI_STATUS LastError = EFI_SUCCESS;
  for (UINT32 I = 0; I < kRoundTrips; I++) {
    UINT8 Id[16];
    UINT8 Size = sizeof(Id);
    Status = Transport->SendIpmiCommand(Transport, 0x06, 0, 0x01, nullptr, 0, Id, &Size);
    if (EFI_ERROR(Status) || Size < 11) {
      Failed++;
      LastError = Status;
    }
  }
  ConsolePrint("IpmiPing: %d Get Device ID round trips, %d failed (%r)\n", kRoundTrips, Failed,
               LastError);
  return Failed == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
