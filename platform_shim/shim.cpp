// PlatformShimDxe: what the platform firmware provides around our modules, for a machine that
// lacks it (OVMF under QEMU): the debug-print service on the serial port, the IPMI transport over
// the BMC's KCS interface at 0xCA2/0xCA3, the setup variables with the board's defaults, and the
// memory reference code's topology protocol and memory-map HOB. Loaded before the modules; it
// stays resident.
#include "common/debug.h"
#include "common/hw_access.h"
#include "common/module_globals.h"
#include "platform_shim/kcs.h"
#include "platform_shim/memory_map.h"
#include "platform_shim/serial_debug.h"
#include "platform_shim/setup_ui_console.h"
#include "platform_shim/setup_defaults.h"
#include "uefi/guids.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, TRUE};

// The BMC's KCS interface as the board wires it. The BMC may take its time with a request (it
// answers over a network link in the emulated machine); a silent BMC costs at most one
// ReplyWaitUs. The bound is twice the time after which QEMU's KCS device answers an unanswered
// request itself (completion code 0xC3, about 4 s): giving up earlier leaves the device still
// waiting for the old answer, and it takes no new request until its own answer is out, so the
// requests that follow would fail too. With this bound that answer ends the exchange.
static KCS_INTERFACE gKcs = {0xCA2, 100000, 8000000, nullptr, 0xFF, 0, 0};

static EFI_STATUS EFIAPI KcsSend(EFI_IPMI_TRANSPORT* This, UINT8 NetFunction, UINT8 Lun,
                                 UINT8 Command, const UINT8* CommandData, UINT8 CommandDataSize,
                                 UINT8* ResponseData, UINT8* ResponseDataSize) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 CompletionCode = 0;
  const EFI_STATUS Status = KcsSendIpmiCommand(
      static_cast<KCS_INTERFACE*>(This->TransportContext), NetFunction, Lun, Command, CommandData,
      CommandDataSize, ResponseData, ResponseDataSize, &CompletionCode);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_ERROR, "[VYR] KCS: NetFn 0x%02x Cmd 0x%02x: %r (completion code 0x%02x)\n",
               NetFunction, Command, Status, CompletionCode);
  }
  return Status;
}

static EFI_IPMI_TRANSPORT gTransport = {1, &gKcs, KcsSend};

// Tells the BMC the host is up (S0: a new boot starts) and checks that it answers Get Device ID.
static VOID GreetBmc() {
  const UINT8 Working[2] = {0x80, 0x00}; // system S0/G0, device state unchanged
  UINT8 Size = 0;
  EFI_STATUS Status = KcsSend(&gTransport, 0x06, 0, 0x06, Working, sizeof(Working), nullptr, &Size);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_ERROR, "[VYR] Platform: BMC Set ACPI Power State: %r\n", Status);
  }
  UINT8 Id[16];
  Size = sizeof(Id);
  Status = KcsSend(&gTransport, 0x06, 0, 0x01, nullptr, 0, Id, &Size);
  if (EFI_ERROR(Status) || Size < 5) {
    DebugPrint(DEBUG_ERROR, "[VYR] Platform: BMC Get Device ID: %r\n", Status);
    return;
  }
  DebugPrint(DEBUG_INFO, "[VYR] Platform: BMC device 0x%02x, firmware %d.%02x, IPMI %d.%d\n", Id[0],
             Id[2] & 0x7F, Id[3], Id[4] & 0x0F, Id[4] >> 4);
}

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  (void)Image;
  (void)Table;
  gKcs.Stall = BootServices->Stall;

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BootServices->InstallProtocolInterface(
      &Handle, &gDebugPrintServiceGuid, EFI_NATIVE_INTERFACE, &gSerialDebugService);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DebugPrint(DEBUG_INFO, "[VYR] Platform: debug output on the serial port\n");

  UINTN Failed = 0;
  const UINTN Created = CreateMissingSetupVariables(&Failed);
  DebugPrint(DEBUG_INFO, "[VYR] Platform: setup variables: %d created with defaults, %d failed\n",
             Created, Failed);
  EFI_STATUS MapStatus = EFI_SUCCESS;
  const UINTN Dimms = PublishMemoryMap(&MapStatus);
  DebugPrint(DEBUG_INFO, "[VYR] Platform: memory map with %d DIMMs: %r\n", Dimms, MapStatus);
  DebugPrint(DEBUG_INFO, "[VYR] Platform: setup UI on the text console: %r\n",
             InstallConsoleSetupUi());

  // An interface that reads all ones is not there: no transport, so callers fail at once
  // instead of waiting on it.
  if (IoRead8(gKcs.DataPort + 1) == 0xFF) {
    DebugPrint(DEBUG_ERROR, "[VYR] Platform: no KCS interface at 0x%x\n", gKcs.DataPort);
    return EFI_SUCCESS;
  }
  GreetBmc();
  Handle = nullptr;
  Status = BootServices->InstallProtocolInterface(&Handle, &gEfiDxeIpmiTransportProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, &gTransport);
  DebugPrint(DEBUG_INFO, "[VYR] Platform: IPMI transport over KCS at 0x%x: %r\n", gKcs.DataPort,
             Status);
  return EFI_SUCCESS;
}
