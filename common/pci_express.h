// Memory-mapped PCI configuration access through PciExpressBaseAddress.
#pragma once

#include "common/hw_access.h"
#include "common/module_globals.h"

// ECAM layout: bus from bit 20, device from bit 15, function from bit 12, and the register in the
// low 12 bits. For example, device 31, function 0, register 0x10 on bus 0 gives base + 0xF8010.
// Arguments must fit their fields, since they are ORed without masking.
inline UINTN PciExpressAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  // A zero global means the glue did not set it, so the 0x80000000 default is used.
  const UINT64 Base = PciExpressBaseAddress != 0 ? PciExpressBaseAddress : 0x80000000ULL;
  return static_cast<UINTN>(Base) + ((Bus << 20) | (Device << 15) | (Function << 12) | Register);
}
inline UINT8 PciRead8(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg) {
  return MmioRead8(PciExpressAddress(Bus, Dev, Fn, Reg));
}
inline UINT16 PciRead16(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg) {
  return MmioRead16(PciExpressAddress(Bus, Dev, Fn, Reg));
}
inline UINT32 PciRead32(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg) {
  return MmioRead32(PciExpressAddress(Bus, Dev, Fn, Reg));
}
inline VOID PciWrite8(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg, UINT8 Value) {
  MmioWrite8(PciExpressAddress(Bus, Dev, Fn, Reg), Value);
}
inline VOID PciWrite16(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg, UINT16 Value) {
  MmioWrite16(PciExpressAddress(Bus, Dev, Fn, Reg), Value);
}
inline VOID PciWrite32(UINTN Bus, UINTN Dev, UINTN Fn, UINTN Reg, UINT32 Value) {
  MmioWrite32(PciExpressAddress(Bus, Dev, Fn, Reg), Value);
}
