// Security-device status report to the BMC.
#include "bmc_inventory/bmc_inventory.h"

#include "common/debug.h"
#include "common/memory.h"
#include "common/module_globals.h"
#include "uefi/guids.h"

// Packs a status byte from bytes 1, 6, 7, 8, 10, 11 and 15 of Setup, so the buffer must hold at
// least 16 bytes. Bits 5, 4 and 3 copy bit 0 of bytes 10, 6 and 11. A nonzero byte 15 returns
// those bits alone. Otherwise byte 8 is the state when bytes 11 and 10 are both nonzero, else byte
// 1 when bytes 7 and 6 are; with neither pair the result is 0, flags included.
UINT8 SecurityDeviceStatus(const UINT8* Setup) {
  const UINT8 S1 = Setup[1], S6 = Setup[6], S7 = Setup[7], S8 = Setup[8];
  const UINT8 S10 = Setup[10], S11 = Setup[11], S15 = Setup[15];
  const UINT8 Flags = static_cast<UINT8>(((S10 & 1) << 5) | ((S6 & 1) << 4) | ((S11 & 1) << 3));
  UINT8 State;
  if (S15 != 0) {
    return Flags;
  }
  if (S11 != 0 && S10 != 0) {
    State = S8;
  } else if (S7 != 0 && S6 != 0) {
    State = S1;
  } else {
    return 0;
  }
  // 0x04 marks that a state was chosen, 0x02 that it is 0, and bit 0 is its low bit: S10 = S11 =
  // S8 = 1 and S6 = 0 give 0x28 | 0x04 | 1 = 0x2D.
  return static_cast<UINT8>(Flags | 0x04 | (State == 0 ? 0x02 : 0) | (State & 1));
}

VOID ReportSecurityDeviceStatus() {
  UINT8 SetupData[kSetupDataSize];
  UINTN SetupSize = sizeof(SetupData);
  ZeroMem(SetupData, sizeof(SetupData));
  EFI_STATUS Status =
      RuntimeServices->GetVariable(u"Setup", &gSetupGuid, nullptr, &SetupSize, SetupData);
  if (EFI_ERROR(Status)) {
    // An unreadable variable counts as all zeros (and may have been partly written).
    ZeroMem(SetupData, sizeof(SetupData));
  }
  const UINT8 Request[8] = {kEnterprise[0],
                            kEnterprise[1],
                            kEnterprise[2],
                            OEM_SUB_SECURITY_STATUS,
                            SecurityDeviceStatus(SetupData),
                            0,
                            0,
                            0};

  Status = BootServices->LocateProtocol(&gEfiDxeIpmiTransportProtocolGuid, nullptr,
                                        reinterpret_cast<VOID**>(&gIpmiTransport));
  // When the lookup fails, the status computed above is never sent.
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "Locate IpmiTransportProtocol Fail,Status=%r\n", Status);
    return;
  }
  UINT8 Response[3];
  UINT8 ResponseSize = sizeof(Response);
  ZeroMem(Response, sizeof(Response));
  Status = gIpmiTransport->SendIpmiCommand(gIpmiTransport, IPMI_NETFN_OEM, 0, OEM_CMD_REPORT,
                                           Request, sizeof(Request), Response, &ResponseSize);
  DebugPrint(DEBUG_ALL,
             " VYR send Security Device Status to BMC. Reponse date from BMC: size: %x, date[0]: "
             "%x, date[1]: %x, date[2]: %x\n",
             ResponseSize, Response[0], Response[1], Response[2]);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_ALL, " VYR Send/Receive Security Device Status failed, status: %x\n", Status);
  }
  if (ResponseSize == 1) {
    DebugPrint(DEBUG_ALL, " VYR send Security Device Status to BMC OK, BMC reponse data error\n");
  }
}
