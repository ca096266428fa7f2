// BmcInventoryDxe: keeps the BMC informed about the platform. At load it settles the BIOS boot
// mode with the BMC, reports the security device and aligns the CSM setup options; once PCI
// enumeration completes it reports the PCIe inventory.
#pragma once

#include "uefi/protocols.h"
#include "uefi/system_table.h"

// "Setup" variable: size and the bytes this driver reads or writes.
inline constexpr UINTN kSetupDataSize = 1081;
inline constexpr UINTN kSetupBootMode = 0x29A;
inline constexpr UINTN kSetupCsmSupport = 0x191;
inline constexpr UINTN kSetupCsmBootMode = 0x192;
inline constexpr UINTN kSetupCsmOprom0 = 0x193; // 0x193..0x195
inline constexpr UINTN kSetupCsmOpromLock = 0x196;

// Enterprise number bytes of the OEM commands, least significant first.
inline constexpr UINT8 kEnterprise[3] = {0xE6, 0x2B, 0x00};
inline constexpr UINT8 kEnterpriseAlt[3] = {0x3C, 0x5A, 0x00};
#define OEM_CMD_REPORT 0x04
#define OEM_SUB_BOOT_MODE 0x0E
#define OEM_SUB_SECURITY_STATUS 0x0D

// A copy of "Setup" as read: the bytes (those a short variable does not cover read as 0), and
// the attributes and size that a write-back must use.
struct SETUP_COPY {
  UINT8 Data[kSetupDataSize];
  UINT32 Attributes;
  UINTN Size;
};
EFI_STATUS ReadSetup(SETUP_COPY* Setup);
EFI_STATUS WriteSetup(const SETUP_COPY* Setup);

// The transport, shared by every report of the driver.
extern EFI_IPMI_TRANSPORT* gIpmiTransport;

EFI_STATUS VyrIpmiBootSupport();
// Fills Response (at least 7 bytes) with the Get System Boot Options answer for parameter 5,
// after waiting for a set in progress to complete.
EFI_STATUS GetBootFlags(UINT8* Response);
EFI_STATUS UpdateSetupCsmOptions();

// The status byte condensed from the seven setup bytes (Setup buffer of kSetupDataSize bytes).
UINT8 SecurityDeviceStatus(const UINT8* Setup);
VOID ReportSecurityDeviceStatus();

// Runs the PCIe inventory reports when PCI enumeration is complete.
VOID EFIAPI UpdateQ7InfoCallBack(EFI_EVENT Event, VOID* Context);

// True when an OEM answer starts with one of our enterprise numbers.
BOOLEAN IsOurEnterprise(const UINT8* Response);
