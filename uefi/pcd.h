// The platform configuration database (PCD) service as the modules call it. Only two members of
// its function table are used: Get8, the second, and Set8, the sixteenth. Neither takes the
// protocol instance: the service keeps its state itself, and callers pass the token (and value)
// alone. The other members are not called and are left opaque.
#pragma once

#include "uefi/base.h"

typedef UINT8(EFIAPI* PCD_GET8)(UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI* PCD_SET8)(UINTN TokenNumber, UINT8 Value);

struct PCD_PROTOCOL {
  VOID* Member1;
  PCD_GET8 Get8;
  VOID* Members3To15[13];
  PCD_SET8 Set8;
};
#if VYR_X64
static_assert(offsetof(PCD_PROTOCOL, Get8) == 8, "Get8 is the second member");
static_assert(offsetof(PCD_PROTOCOL, Set8) == 120, "Set8 is the sixteenth member");
#endif

inline constexpr EFI_GUID gPcdProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
