// Driver entry and the configuration exchange with the BMC.
#include "bios_config_sync/bios_config_sync.h"

#include "common/debug.h"
#include "common/hw_access.h"
#include "common/ipmi_transport.h"
#include "common/memory.h"
#include "common/pool.h"
#include "common/module_globals.h"
#include "uefi/guids.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, FALSE};

namespace {

// The customer-identifier request; SyncCustomId takes the identifier from byte 3 of its answer.
constexpr UINT8 kCustomIdRequest[4] = {0xE6, 0x2B, 0x00, OEM_SUB_CUSTOM_ID};
// Leads every configuration request; a report counts as acknowledged only when the answer echoes
// these three bytes, and a fetched record starts right after them.
constexpr UINT8 kConfigHeader[3] = {0x3C, 0x5A, 0x00};
constexpr UINT32 kPreviousAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
const CHAR16 kPreviousName[] = u"PreviousSetupBiosConfg";

// Byte-by-byte equality; a Length of 0 gives TRUE.
BOOLEAN SameBytes(const UINT8* A, const UINT8* B, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Asks the BMC for its requested configuration. Answer holds kBiosConfigAnswerSize bytes; Size
// comes back as the number of bytes the transport stored.
EFI_STATUS GetBiosConfigFromBmc(EFI_IPMI_TRANSPORT* Transport, UINT8* Answer, UINT8* Size) {
  // *Size goes in as the answer's capacity and comes back as the count stored, and the caller
  // refuses any count other than 45.
  const UINT8 Request[4] = {kConfigHeader[0], kConfigHeader[1], kConfigHeader[2],
                            OEM_SUB_BIOS_CONFIG_GET};
  *Size = kBiosConfigAnswerSize;
  return Transport->SendIpmiCommand(Transport, IPMI_NETFN_OEM, 0, OEM_CMD_BIOS_CONFIG, Request,
                                    sizeof(Request), Answer, Size);
}

// Sends the configuration now in force; Answer receives the three header bytes.
EFI_STATUS ReportBiosConfigToBmc(EFI_IPMI_TRANSPORT* Transport, const UINT8* Record,
                                 UINT8* Answer) {
  // 46 bytes: header, subcommand and the 42-byte record; the answer has room only for the three
  // echoed header bytes.
  UINT8 Request[4 + kBiosConfigSize];
  Request[0] = kConfigHeader[0];
  Request[1] = kConfigHeader[1];
  Request[2] = kConfigHeader[2];
  Request[3] = OEM_SUB_BIOS_CONFIG_REPORT;
  CopyMem(&Request[4], Record, kBiosConfigSize);
  UINT8 Size = 3;
  return Transport->SendIpmiCommand(Transport, IPMI_NETFN_OEM, 0, OEM_CMD_BIOS_CONFIG, Request,
                                    sizeof(Request), Answer, &Size);
}

} // namespace

EFI_STATUS ReadSetupVariable(const CHAR16* Name, const EFI_GUID* Guid, UINTN Size, VOID* Buffer,
                             UINT32* Attributes) {
  // DataSize is both capacity and result, so a smaller variable reads successfully with a smaller
  // DataSize and is refused here. For example, a 1000-byte "Setup" read with Size 1081 returns
  // EFI_BAD_BUFFER_SIZE.
  UINTN DataSize = Size;
  EFI_STATUS Status = RuntimeServices->GetVariable(Name, Guid, Attributes, &DataSize, Buffer);
  if (!EFI_ERROR(Status) && DataSize != Size) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Status;
}

EFI_STATUS ReadCurrentConfig(UINT8* Record) {
  UINT8 SystemConfigurationData[kSystemConfigurationSize];
  UINT8 SetupDataBuffer[kSetupDataSize];
  UINT8 NetworkStackData[kNetworkStackSize];
  // The three reads share Attributes, and this function never uses it.
  UINT32 Attributes = 0;

  DebugPrint(DEBUG_INFO, "[VYR] Get current BIOS configuration from NVRAM.\n");
  EFI_STATUS Status = ReadSetupVariable(u"IntelSetup", &gSetupGuid, kSystemConfigurationSize,
                                        SystemConfigurationData, &Attributes);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] Get SystemConfiguration from NVRAM Fail,Status=%r\n", Status);
    return Status;
  }
  Status = ReadSetupVariable(u"Setup", &gSetupGuid, kSetupDataSize, SetupDataBuffer, &Attributes);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] Get SetupData from NVRAM Fail,Status=%r\n", Status);
    return Status;
  }
  Status = ReadSetupVariable(u"NetworkStackVar", &gNetworkStackVarGuid, kNetworkStackSize,
                             NetworkStackData, &Attributes);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "Get NetworkStackSetupData from NVRAM Fail,Status=%r\n", Status);
    return Status;
  }

  // The order must match CONFIG_BUFFER (SystemConfiguration 0, SetupData 1, NetworkStackSetupData
  // 2), since ConfigValue picks a buffer by the option's Buffer field.
  UINT8* const Buffers[3] = {SystemConfigurationData, SetupDataBuffer, NetworkStackData};
  // Each option writes only its own Byte; record bytes no option names keep the caller's zero,
  // apart from bytes 20 and 21, which are set below.
  for (UINTN Index = 0; Index < gConfigOptionCount; Index++) {
    Record[gConfigOptions[Index].Byte] = ConfigValue(gConfigOptions[Index], Buffers);
  }

  const UINT8 BootMode = SetupDataBuffer[kSetupBootMode];
  const UINT8* Uefi = &SetupDataBuffer[kSetupUefiPriority];
  const UINT8* Legacy = &SetupDataBuffer[kSetupLegacyPriority];
  // Legacy entries are read as whole 16-bit little-endian values so that the marker 8 is
  // recognised. For example, bytes 08 00 03 00 give Lp0 8, stored as 9, and Lp1 3. The UEFI list
  // uses only the low bytes at offsets 0 and 2.
  const UINT16 Lp0 = static_cast<UINT16>(Legacy[0] | (Legacy[1] << 8));
  const UINT16 Lp1 = static_cast<UINT16>(Legacy[2] | (Legacy[3] << 8));
  DebugPrint(DEBUG_INFO, "BootMode %x, UP0 %x, UP1 %x, LP0 %x, LP1 %x\n", BootMode, Uefi[0],
             Uefi[2], Lp0, Lp1);
  if (BootMode != 0) {
    Record[kBiosConfigPb] = Uefi[0];
    Record[kBiosConfigSb] = Uefi[2];
  } else {
    // The legacy marker 8 stands as 9 in the record.
    Record[kBiosConfigPb] = Lp0 == kLegacyMarker ? kRecordMarker : static_cast<UINT8>(Lp0);
    Record[kBiosConfigSb] = Lp1 == kLegacyMarker ? kRecordMarker : static_cast<UINT8>(Lp1);
  }
  DebugPrint(DEBUG_INFO, "[VYR] Get current BIOS configuration from NVRAM success,Status=%r\n",
             EFI_SUCCESS);
  return EFI_SUCCESS;
}

VOID SyncCustomId() {
  UINT8 ServerMgmtData[kServerMgmtSize];
  UINT8 SystemConfigurationData[kSystemConfigurationSize];
  UINT32 ServerAttributes = 0, SystemAttributes = 0;

  EFI_STATUS Status;
  // A missing transport does not stop the pass: the zeroed answer below still sets the identifier
  // to 0 in every variable that was read.
  EFI_IPMI_TRANSPORT* Transport = LocateIpmiTransport(&Status);
  if (Transport == nullptr) {
    DebugPrint(DEBUG_INFO, "[VYR] Locate IpmiTransportProtocol Fail,Status=%r\n", Status);
  }
  // A variable that could not be read is not written back: its buffer was never filled.
  Status = ReadSetupVariable(u"ServerSetup", &gServerSetupGuid, kServerMgmtSize, ServerMgmtData,
                             &ServerAttributes);
  const BOOLEAN HaveServerMgmt = !EFI_ERROR(Status);
  if (!HaveServerMgmt) {
    DebugPrint(DEBUG_INFO, "[VYR] Get ServerMgmtConfiguration Fail,Status=%r\n", Status);
  }
  Status = ReadSetupVariable(u"IntelSetup", &gSetupGuid, kSystemConfigurationSize,
                             SystemConfigurationData, &SystemAttributes);
  const BOOLEAN HaveSystemConfiguration = !EFI_ERROR(Status);
  if (!HaveSystemConfiguration) {
    DebugPrint(DEBUG_INFO, "[VYR] Get SystemConfiguration Fail,Status=%r\n", Status);
  }

  // A command that fails leaves the zeroed answer: Custom_ID 0.
  UINT8 Answer[8];
  ZeroMem(Answer, sizeof(Answer));
  if (Transport != nullptr) {
    UINT8 Size = sizeof(Answer);
    Status = Transport->SendIpmiCommand(Transport, IPMI_NETFN_OEM, 0, OEM_CMD_CUSTOM_ID,
                                        kCustomIdRequest, sizeof(kCustomIdRequest), Answer, &Size);
    if (EFI_ERROR(Status)) {
      DebugPrint(DEBUG_INFO, "[VYR] Get Custom_ID from BMC Fail,Status=%r\n", Status);
    }
  }
  // Byte 3 of the answer is the identifier, or 0 when the command failed or was not sent.
  ServerMgmtData[kServerMgmtCustomId] = Answer[3];
  SystemConfigurationData[kSystemConfigurationCustomId] = Answer[3];

  // Each variable is written back with the attributes it was read with.
  if (HaveServerMgmt) {
    RuntimeServices->SetVariable(u"ServerSetup", &gServerSetupGuid, ServerAttributes,
                                 kServerMgmtSize, ServerMgmtData);
  }
  if (HaveSystemConfiguration) {
    RuntimeServices->SetVariable(u"IntelSetup", &gSetupGuid, SystemAttributes,
                                 kSystemConfigurationSize, SystemConfigurationData);
  }
}

EFI_STATUS ModifyBiosConfigAccordingToBmc() {
  UINT8 Current[kBiosConfigSize];
  UINT8 Previous[kBiosConfigSize];
  // Collects the kResetWarm and kResetPowerCycle bits that the applied changes need.
  UINT8 ResetType = 0;
  ZeroMem(Current, sizeof(Current));
  ZeroMem(Previous, sizeof(Previous));

  DebugPrint(DEBUG_INFO, "[VYR] Modify BIOS config according to BMC Start.\n");
  EFI_STATUS Status;
  EFI_IPMI_TRANSPORT* Transport = LocateIpmiTransport(&Status);
  if (Transport == nullptr) {
    DebugPrint(DEBUG_INFO, "[VYR] Locate IpmiTransportProtocol Fail,Status=%r\n", Status);
    return Status;
  }
  // Runs before the first read, so Current is taken from the setup as it stands after the
  // identifier has been written.
  SyncCustomId();

  Status = ReadCurrentConfig(Current);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] Get current config fail.\n");
    return Status;
  }
  // A missing record leaves Previous zeroed: the first boot reports without asking the BMC.
  UINTN PreviousSize = sizeof(Previous);
  RuntimeServices->GetVariable(kPreviousName, &gPreviousSetupBiosConfgGuid, nullptr, &PreviousSize,
                               Previous);

  // The BMC is asked only when the setup has not changed here since the last report: a local
  // change wins and is reported first.
  if (SameBytes(Previous, Current, kBiosConfigSize)) {
    UINT8* Answer = static_cast<UINT8*>(AllocatePool(kBiosConfigAnswerSize));
    if (Answer == nullptr) {
      DebugPrint(DEBUG_INFO, "[VYR] Get BIOS configuration from BMC Fail,Status=%r\n",
                 EFI_OUT_OF_RESOURCES);
    } else {
      ZeroMem(Answer, kBiosConfigAnswerSize);
      UINT8 Size = 0;
      Status = GetBiosConfigFromBmc(Transport, Answer, &Size);
      // Any other size, short answers included, is refused, so the record at Answer[3] is always
      // complete when it is compared or applied.
      if (EFI_ERROR(Status) || Size != kBiosConfigAnswerSize) {
        DebugPrint(DEBUG_INFO, "[VYR] Get BIOS configuration from BMC Fail,Status=%r\n", Status);
      } else if (!SameBytes(&Answer[3], Current, kBiosConfigSize)) {
        DebugPrint(DEBUG_INFO, "[VYR] Requested BIOS configuration is different with current "
                               "BIOS configuration.\n");
        // May rewrite request bytes 20 and 21 in place; the answer is freed afterwards, so that
        // change goes no further.
        ValidateAndApply(&Answer[3], &ResetType);
        // A reset does not come back; should the write return, the pass goes on.
        if ((ResetType & kResetPowerCycle) != 0) {
          DebugPrint(DEBUG_INFO, "[VYR] Power cycle reset.\n");
          IoWrite8(kResetControlPort, kResetControlPowerCycle);
        }
        if ((ResetType & kResetWarm) != 0) {
          DebugPrint(DEBUG_INFO, "[VYR] Without power cycle reset.\n");
          IoWrite8(kResetControlPort, kResetControlWarm);
        }
      }
      FreePool(Answer);
    }
  }

  // Read again because ValidateAndApply may have changed the setup; the record saved and reported
  // is the one now in force.
  Status = ReadCurrentConfig(Current);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] Get current config fail.\n");
    return Status;
  }
  DebugPrint(DEBUG_INFO,
             "[VYR] Current BIOS configuration is different with previous BIOS configuration.\n");
  // Saving Current makes the next boot's Previous equal its Current unless the setup changes in
  // between, so that boot asks the BMC.
  RuntimeServices->SetVariable(kPreviousName, &gPreviousSetupBiosConfgGuid, kPreviousAttributes,
                               kBiosConfigSize, Current);

  // Receives the echoed header; the success message is printed only when all three bytes match
  // kConfigHeader.
  UINT8 Answer[3];
  ZeroMem(Answer, sizeof(Answer));
  Status = ReportBiosConfigToBmc(Transport, Current, Answer);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] Report BIOS configuration to BMC Fail,Status=%r\n", Status);
  } else if (SameBytes(Answer, kConfigHeader, sizeof(kConfigHeader))) {
    DebugPrint(DEBUG_INFO, "[VYR] Report BIOS configuration to BMC Success,Status=%r\n", Status);
  }
  DebugPrint(DEBUG_INFO, "[VYR] Modify BIOS config according to BMC End.\n");
  // The pass's status is the report's status, since a failed fetch or apply does not end the pass.
  return Status;
}

// The driver's status is that of the whole pass.
EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ModifyBiosConfigAccordingToBmc();
}
