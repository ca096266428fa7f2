// Driver entry and boot-mode reconciliation.
#include "bmc_inventory/bmc_inventory.h"

#include "common/debug.h"
#include "common/memory.h"
#include "common/module_globals.h"
#include "uefi/guids.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, FALSE};

// Zero until VyrIpmiBootSupport locates the transport. GetBootFlags dereferences it, so it may
// only run after a successful lookup.
EFI_IPMI_TRANSPORT* gIpmiTransport;
static VOID* mPciEnumerationRegistration;

static const CHAR16 kSetupName[] = u"Setup";
static const CHAR16 kRecoveryName[] = u"VyrRecoveryBootMode";
// The same attributes are used to delete the variable and to recreate it.
static const UINT32 kRecoveryAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Both flags are tracked across all three bytes, so either enterprise number matches. Response
// must hold at least 3 bytes.
BOOLEAN IsOurEnterprise(const UINT8* Response) {
  BOOLEAN Ours = TRUE;
  BOOLEAN Alt = TRUE;
  for (UINTN Index = 0; Index < 3; Index++) {
    Ours = Ours && Response[Index] == kEnterprise[Index];
    Alt = Alt && Response[Index] == kEnterpriseAlt[Index];
  }
  return Ours || Alt;
}

// Polls parameter 0 until the low two state bits are clear. The budget starts at 10: a failed or
// short poll costs 2 with no stall, a busy one costs 1 after a 1 ms stall. Six failures (10, 8, 6,
// 4, 2, 0, then -2) or eleven busy polls end in EFI_TIMEOUT.
EFI_STATUS GetBootFlags(UINT8* Response) {
  static const UINT8 Poll[3] = {0x00, 0x00, 0x00}; // parameter 0: set in progress
  static const UINT8 Read[3] = {0x05, 0x00, 0x00}; // parameter 5: boot flags
  INTN Budget = 10;
  for (;;) {
    UINT8 State[3];
    UINT8 Size = sizeof(State);
    ZeroMem(State, sizeof(State));
    EFI_STATUS Status = gIpmiTransport->SendIpmiCommand(gIpmiTransport, IPMI_NETFN_CHASSIS, 0,
                                                        IPMI_CHASSIS_GET_SYSTEM_BOOT_OPTIONS, Poll,
                                                        sizeof(Poll), State, &Size);
    // An answer too short to hold the state byte is no answer.
    if (EFI_ERROR(Status) || Size < 3) {
      Budget -= 2;
    } else if ((State[2] & 0x03) == 0) {
      break;
    } else {
      BootServices->Stall(1000);
      Budget -= 1;
    }
    if (Budget < 0) {
      return EFI_TIMEOUT;
    }
  }
  // Size is in-out. Zeroing Response means a short answer leaves its unread bytes at 0.
  UINT8 Size = 7;
  ZeroMem(Response, 7);
  return gIpmiTransport->SendIpmiCommand(gIpmiTransport, IPMI_NETFN_CHASSIS, 0,
                                         IPMI_CHASSIS_GET_SYSTEM_BOOT_OPTIONS, Read, sizeof(Read),
                                         Response, &Size);
}

// Zeroing first makes bytes beyond a shorter variable read as 0. Size starts as the buffer
// capacity and comes back as the real length, which WriteSetup reuses.
EFI_STATUS ReadSetup(SETUP_COPY* Setup) {
  ZeroMem(Setup, sizeof(*Setup));
  Setup->Size = sizeof(Setup->Data);
  return RuntimeServices->GetVariable(kSetupName, &gSetupGuid, &Setup->Attributes, &Setup->Size,
                                      Setup->Data);
}

EFI_STATUS WriteSetup(const SETUP_COPY* Setup) {
  return RuntimeServices->SetVariable(kSetupName, &gSetupGuid, Setup->Attributes, Setup->Size,
                                      Setup->Data);
}

// Starts from Setup's boot mode. A saved recovery mode overrides it and is deleted at once (a
// zero-size SetVariable). The mode is reported to the BMC, then the BMC's boot flags may override
// it again. Setup is written only when the mode changed. When it did not change, the result is the
// status of the last call made.
EFI_STATUS VyrIpmiBootSupport() {
  SETUP_COPY Setup;
  EFI_STATUS Status = ReadSetup(&Setup);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8* SetupData = Setup.Data;
  const UINT8 BootMode = SetupData[kSetupBootMode];
  DebugPrint(DEBUG_INFO, "[VYR] Orignal BIOS boot mode:%x\n", BootMode);
  UINT8 Mode = BootMode;

  UINT8 Recovery = 0;
  UINTN RecoverySize = sizeof(Recovery);
  Status = RuntimeServices->GetVariable(kRecoveryName, &gVyrRecoveryBootModeGuid, nullptr,
                                        &RecoverySize, &Recovery);
  if (!EFI_ERROR(Status)) {
    Mode = Recovery;
    DebugPrint(DEBUG_INFO, "[VYR] Recovery BIOS boot mode:%x\n", Recovery);
    RuntimeServices->SetVariable(kRecoveryName, &gVyrRecoveryBootModeGuid, kRecoveryAttributes, 0,
                                 nullptr);
  }

  Status = BootServices->LocateProtocol(&gEfiDxeIpmiTransportProtocolGuid, nullptr,
                                        reinterpret_cast<VOID**>(&gIpmiTransport));
  if (!EFI_ERROR(Status)) {
    // Payload: our enterprise number, the boot-mode sub-command and the mode.
    const UINT8 Report[5] = {kEnterprise[0], kEnterprise[1], kEnterprise[2], OEM_SUB_BOOT_MODE,
                             Mode};
    UINT8 Answer[4];
    UINT8 AnswerSize = sizeof(Answer);
    ZeroMem(Answer, sizeof(Answer));
    Status = gIpmiTransport->SendIpmiCommand(gIpmiTransport, IPMI_NETFN_OEM, 0, OEM_CMD_REPORT,
                                             Report, sizeof(Report), Answer, &AnswerSize);
    DebugPrint(DEBUG_INFO, "[VYR] Send BIOS boot mode to BMC:%r ,%x,%x,%x,%x\n", Status, Answer[0],
               Answer[1], Answer[2], Answer[3]);
    // Set only when the answer came back whole, carries one of our enterprise numbers and byte 3
    // is 1. Any failure yields 0.
    const UINT8 IsVoraCopyFeature =
        (!EFI_ERROR(Status) && AnswerSize >= 4 && IsOurEnterprise(Answer) && Answer[3] == 1) ? 1
                                                                                             : 0;
    DebugPrint(DEBUG_INFO, "[VYR] IsVoraCopyFeature %x\n", IsVoraCopyFeature);

    BootServices->Stall(1000);
    UINT8 Flags[7];
    Status = GetBootFlags(Flags);
    DebugPrint(DEBUG_INFO, "[VYR] VyrIpmiBootSupport get boot flahs:%r\n", Status);
    // Unreadable boot flags are treated as "no BMC request": the recovery value read above has
    // already been deleted and must still be applied, or a one-time override would stay.
    if (!EFI_ERROR(Status) && (Flags[2] & 0x80) != 0) {
      DebugPrint(DEBUG_INFO, "[VYR] IPMI boot mode:%x Persistent:%x\n", (Flags[2] >> 7) & 1,
                 (Flags[2] >> 6) & 1);
      const UINT8 Requested = (Flags[2] >> 5) & 1;
      if (Requested != Mode) {
        // Saves the pre-request mode so the next boot restores it. Example: Setup mode 1 and a
        // non-persistent request for 0 save 1 and set Setup to 0. On the next boot, 1 is read back
        // and the variable is deleted.
        if (IsVoraCopyFeature == 0 && (Flags[2] & 0x40) == 0) {
          RuntimeServices->SetVariable(kRecoveryName, &gVyrRecoveryBootModeGuid,
                                       kRecoveryAttributes, sizeof(Mode), &Mode);
        }
        Mode = Requested;
      }
    }
  }

  DebugPrint(DEBUG_INFO, "[VYR] New boot mode:%x  Current boot mode:%x\n", Mode, BootMode);
  if (Mode == BootMode) {
    return Status;
  }
  SetupData[kSetupBootMode] = Mode;
  // CSM boot mode follows the boot mode: 0 becomes 2, anything else becomes 1.
  SetupData[kSetupCsmBootMode] = Mode == 0 ? 2 : 1;
  Status = WriteSetup(&Setup);
  DebugPrint(DEBUG_INFO, "[VYR] Recovery BIOS boot mode:%r\n", Status);
  return Status;
}

// Derives CSM bytes from the boot mode. Mode 0 gives support 1 with option ROM bytes 2. Mode 1
// gives support 2 with bytes 1. Any other mode gives support 0 with bytes 1. The three option ROM
// bytes change only while the lock byte is 0. After a successful read it returns EFI_SUCCESS even
// if the write fails.
EFI_STATUS UpdateSetupCsmOptions() {
  SETUP_COPY Setup;
  EFI_STATUS Status = ReadSetup(&Setup);
  UINT8* SetupData = Setup.Data;
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] UpdateSetupCsmOptions GetVariable gSetupGuid %r", Status);
    return Status;
  }
  const UINT8 BootMode = SetupData[kSetupBootMode];
  UINT8 Oprom;
  if (BootMode == 0) {
    SetupData[kSetupCsmSupport] = 1;
    Oprom = 2;
  } else {
    SetupData[kSetupCsmSupport] = BootMode == 1 ? 2 : 0;
    Oprom = 1;
  }
  if (SetupData[kSetupCsmOpromLock] == 0) {
    FillMem(&SetupData[kSetupCsmOprom0], Oprom, 3);
  }

  UINT8 Policy = 0;
  UINT32 PolicyAttributes = 0;
  UINTN PolicySize = sizeof(Policy);
  Status = RuntimeServices->GetVariable(u"UefiBootOptionPolicy", &gUefiBootOptionPolicyGuid,
                                        &PolicyAttributes, &PolicySize, &Policy);
  // The policy is rewritten only if it already exists, keeping its attributes and size.
  if (!EFI_ERROR(Status)) {
    Policy = BootMode != 0 ? 1 : 0;
    RuntimeServices->SetVariable(u"UefiBootOptionPolicy", &gUefiBootOptionPolicyGuid,
                                 PolicyAttributes, PolicySize, &Policy);
  } else {
    DebugPrint(DEBUG_INFO, "[VYR] UpdateSetupCsmOptions GetVariable UefiBootOptionPolicyGuid %r",
               Status);
  }

  Status = WriteSetup(&Setup);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "[VYR] UpdateSetupCsmOptions SetVariable gSetupGuid %r", Status);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  LibraryInit(Image, Table);
  // Runs before UpdateSetupCsmOptions so the CSM bytes follow the reconciled boot mode. Return
  // values are ignored, so the driver always loads.
  VyrIpmiBootSupport();
  ReportSecurityDeviceStatus();
  UpdateSetupCsmOptions();

  EFI_EVENT Event = nullptr;
  // UpdateQ7InfoCallBack runs when the PCI enumeration complete protocol is installed, as
  // registered below.
  BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UpdateQ7InfoCallBack, nullptr, &Event);
  BootServices->RegisterProtocolNotify(&gEfiPciEnumerationCompleteProtocolGuid, Event,
                                       &mPciEnumerationRegistration);
  DebugPrint(DEBUG_INFO, "[VYR] Register for UpdateQ7InfoCallBack\n");
  return EFI_SUCCESS;
}
