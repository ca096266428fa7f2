// What the two BMC status bridges share: the GUID HOB that IpmiPpiProbePei leaves in PEI when the
// PEI IPMI transport was there, and the protocol that BmcPeiStatusDxe publishes from it in DXE.
#pragma once

#include "uefi/hob.h"

// Name of the GUID HOB.
inline constexpr EFI_GUID gVyrBmcPeiTestStatusHobGuid = {
    0x7171A7C8, 0x1EE2, 0x4180, {0x84, 0x8E, 0x16, 0x61, 0x0C, 0xEF, 0x75, 0x35}};
// Installed in DXE when the HOB was found; its interface is one byte, the HOB's TestPassed.
inline constexpr EFI_GUID gEfiVyrBmcPeiTestPassProtocolGuid = {
    0x1B6093C3, 0x1AF6, 0x405A, {0x95, 0x49, 0xCD, 0x62, 0x33, 0x2D, 0x8F, 0xAC}};

// The data that follows the HOB's name. Only TestPassed is read; the rest is zero.
struct VYR_BMC_PEI_TEST_STATUS_DATA {
  UINT8 TestPassed; // 1: the PEI IPMI transport was found
  UINT8 Reserved[3];
};

// The whole HOB as IpmiPpiProbePei asks the PEI core for it: 28 bytes.
struct VYR_BMC_PEI_TEST_STATUS_HOB {
  EFI_HOB_GUID_TYPE Header;
  VYR_BMC_PEI_TEST_STATUS_DATA Data;
};
static_assert(sizeof(VYR_BMC_PEI_TEST_STATUS_HOB) == 28, "status HOB is 28 bytes");
static_assert(offsetof(VYR_BMC_PEI_TEST_STATUS_HOB, Header.Name) == 8, "status HOB name");
static_assert(offsetof(VYR_BMC_PEI_TEST_STATUS_HOB, Data.TestPassed) == 24, "status HOB data");
