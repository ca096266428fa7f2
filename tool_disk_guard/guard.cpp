// ToolDiskGuardDxe: keeps the BMC's virtual tool disk ("iVORA HDisk") from being booted by
// accident. At load it mirrors the BMC's tool option into a PCD entry and, when the option is
// on, has the BMC clear its boot-once setting for the tool. At ReadyToBoot it disconnects the
// firmware's drivers from the disk, tells the BMC to switch the disk off and waits until the
// BMC reports the switch done.
#include "common/debug.h"
#include "common/hw_access.h"
#include "common/ipmi_transport.h"
#include "common/memory.h"
#include "common/module_globals.h"
#include "common/pool.h"
#include "common/ready_to_boot.h"
#include "tool_disk_guard/device_path_text.h"
#include "uefi/guids.h"
#include "uefi/pcd.h"
#include "uefi/protocols.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, FALSE};

namespace {

// PCD entries (8-bit, changeable at run time).
constexpr UINTN kPcdGuardSkip = 0x54;
constexpr UINTN kPcdGuardDone = 0x55;
constexpr UINTN kPcdOptionMirror = 0x56;

constexpr UINT8 kCmdToolOption = 0x0B;
constexpr UINT8 kCmdToolDisk = 0x09;
constexpr UINT8 kNotReady = 1;
constexpr UINTN kReadyTries = 25;
constexpr UINTN kReadyStallMicroseconds = 200000;
constexpr UINT16 kPostCodePort = 0x80;

const CHAR16 kToolDiskPath[] =
    u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x0,0x0)/USB(0x0,0x0)/USB(0x2,0x0)/Unit(0x2)";

PCD_PROTOCOL* mPcd;

// The PCD service, located on first use and then kept. Null (with the lookup's status) when the
// platform has none: the callers then leave the entries alone rather than call through null.
PCD_PROTOCOL* GetPcd(EFI_STATUS* Status) {
  *Status = EFI_SUCCESS;
  if (mPcd == nullptr) {
    *Status =
        BootServices->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<VOID**>(&mPcd));
    if (EFI_ERROR(*Status)) {
      mPcd = nullptr;
    }
  }
  return mPcd;
}

EFI_STATUS SendOem(EFI_IPMI_TRANSPORT* Transport, UINT8 Command, const UINT8* Request,
                   UINT8 RequestSize, UINT8* Response, UINT8* ResponseSize) {
  return Transport->SendIpmiCommand(Transport, IPMI_NETFN_OEM, 0, Command, Request, RequestSize,
                                    Response, ResponseSize);
}

// Disconnects the drivers from the Block I/O device nearest to the tool disk's path. Failures
// are printed; the caller goes on either way.
VOID DisconnectToolDisk() {
  EFI_DEVICE_PATH_PROTOCOL* Path = TextToDevicePath(kToolDiskPath);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Handle = nullptr;
  if (Path != nullptr) {
    // LocateDevicePath moves its pointer past the matched nodes; Path stays the pool block.
    EFI_DEVICE_PATH_PROTOCOL* Remaining = Path;
    Status = BootServices->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Handle);
    FreePool(Path);
  }
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_ERROR, "Disconnect iVORA HDisk locate device path Status=%r\n", Status);
    return;
  }
  Status = BootServices->DisconnectController(Handle, nullptr, nullptr);
  DebugPrint(DEBUG_ERROR, "Disconnect iVORA HDisk Status=%r\n", Status);
}

// Polls the BMC until it reports the tool disk ready (ReadyData other than 1), 25 tries 0.2 s
// apart. An answer too short to carry ReadyData counts as not ready.
EFI_STATUS WaitiVORAReady(UINT8* ReadyData) {
  EFI_STATUS Status;
  EFI_IPMI_TRANSPORT* Transport = LocateIpmiTransport(&Status);
  if (Transport == nullptr) {
    DebugPrint(DEBUG_LOAD, "Locate GetiVORAReady gIpmiTransport Protocol Status= %r\n", Status);
    return Status;
  }
  const UINT8 Request[5] = {0xE6, 0x2B, 0x00, 0x08, 0x02};
  UINT8 Response[4];
  ZeroMem(Response, sizeof(Response));
  for (UINTN Try = 0; Try < kReadyTries; Try++) {
    UINT8 Size = sizeof(Response);
    Status = SendOem(Transport, kCmdToolDisk, Request, sizeof(Request), Response, &Size);
    DebugPrint(DEBUG_ERROR, "Check iVORA HDisk Ready Or Not:%r,ReadyData=%d,i=%d\n", Status,
               static_cast<int>(Response[3]), static_cast<int>(Try));
    if (!EFI_ERROR(Status) && Size >= sizeof(Response) && Response[3] != kNotReady) {
      *ReadyData = Response[3];
      return Status;
    }
    BootServices->Stall(kReadyStallMicroseconds);
  }
  IoWrite8(kPostCodePort, 0xFE);
  IoWrite8(kPostCodePort, 0xFF);
  return EFI_NOT_READY;
}

VOID EFIAPI DisableToolDiskAtReadyToBoot(EFI_EVENT Event, VOID*) {
  EFI_STATUS Status;
  EFI_IPMI_TRANSPORT* Transport = LocateIpmiTransport(&Status);
  if (Transport == nullptr) {
    DebugPrint(DEBUG_LOAD, "Locate SendiVORADisableCmd Protocol Status= %r\n", Status);
    return;
  }
  PCD_PROTOCOL* Pcd = GetPcd(&Status);
  if (Pcd == nullptr) {
    DebugPrint(DEBUG_ERROR, "Locate PcdProtocol Status= %r, iVORA HDisk guard skipped\n", Status);
    return;
  }
  if (Pcd->Get8(kPcdGuardSkip) != 0 || Pcd->Get8(kPcdGuardDone) != 0) {
    return;
  }

  DisconnectToolDisk();

  const UINT8 Request[5] = {0xE6, 0x2B, 0x00, 0x08, 0x00};
  UINT8 Response[3];
  ZeroMem(Response, sizeof(Response));
  UINT8 Size = sizeof(Response);
  Status = SendOem(Transport, kCmdToolDisk, Request, sizeof(Request), Response, &Size);
  DebugPrint(DEBUG_LOAD, "SendiVORADisableCmd to BMC %r\n", Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  UINT8 ReadyData = 0;
  if (EFI_ERROR(WaitiVORAReady(&ReadyData))) {
    return;
  }
  Pcd->Set8(kPcdGuardDone, 1);
  BootServices->CloseEvent(Event);
}

// Sends clear-boot-once. Buffer holds the option answer; its bytes 5 and 6 go out as they came,
// the last request byte is 0.
EFI_STATUS ClearToolBootOnce(EFI_IPMI_TRANSPORT* Transport, UINT8* Buffer) {
  Buffer[0] = 0x3C;
  Buffer[1] = 0x5A;
  Buffer[2] = 0x00;
  Buffer[3] = 0x15;
  Buffer[4] = 0x00;
  UINT8 Response[3];
  UINT8 Size = sizeof(Response);
  return SendOem(Transport, kCmdToolDisk, Buffer, 8, Response, &Size);
}

// The entry's work after the ReadyToBoot registration; returns the status of its last step.
EFI_STATUS ReadAndMirrorToolOption() {
  EFI_STATUS Status;
  EFI_IPMI_TRANSPORT* Transport = LocateIpmiTransport(&Status);
  if (Transport == nullptr) {
    DebugPrint(DEBUG_INFO, "Locate IpmiTransportProtocol Failed,Status=%r\n", Status);
    return Status;
  }
  // One buffer serves the option answer (7 bytes) and then the 8-byte clear-boot-once request.
  UINT8 Buffer[8];
  ZeroMem(Buffer, sizeof(Buffer));
  const UINT8 Request[4] = {0x3C, 0x5A, 0x00, 0x14};
  UINT8 Size = 7;
  Status = SendOem(Transport, kCmdToolOption, Request, sizeof(Request), Buffer, &Size);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "SendIpmiCommand Failed,Status=%r\n", Status);
    return Status;
  }
  const UINT8 Option = Buffer[3];
  EFI_STATUS PcdStatus;
  PCD_PROTOCOL* Pcd = GetPcd(&PcdStatus);
  if (Pcd != nullptr) {
    Pcd->Set8(kPcdOptionMirror, Option);
  } else {
    DebugPrint(DEBUG_ERROR, "Locate PcdProtocol Status= %r, iVORA option not mirrored\n",
               PcdStatus);
  }
  if (Option == 1) {
    DebugPrint(DEBUG_LOAD, "The iVORA option in BMC page is enabled.Status is %r\n", Status);
  } else {
    DebugPrint(DEBUG_LOAD, "The iVORA option in BMC page is disabled.Status is %r\n", Status);
  }
  if (Option == 0) {
    return Status;
  }
  Status = ClearToolBootOnce(Transport, Buffer);
  DebugPrint(DEBUG_INFO, "BIOS send clear iVORA boot once command to bmc is %r\n", Status);
  return Status;
}

} // namespace

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  LibraryInit(Image, Table);
  EFI_EVENT ReadyToBootEvent = nullptr;
  EFI_STATUS Status =
      CreateReadyToBootEvent(DisableToolDiskAtReadyToBoot, nullptr, &ReadyToBootEvent);
  DebugPrint(DEBUG_ERROR, "Create ReadyToBootEvent, to disable the ivora hdisk : %r\n", Status);
  if (EFI_ERROR(Status)) {
    ReadyToBootEvent = nullptr;
  }

  Status = ReadAndMirrorToolOption();
  // A driver whose entry fails is unloaded: its notification must never run after that.
  if (EFI_ERROR(Status) && ReadyToBootEvent != nullptr) {
    BootServices->CloseEvent(ReadyToBootEvent);
  }
  return Status;
}
