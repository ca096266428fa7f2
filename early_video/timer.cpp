// The ACPI power-management timer: opening its decode, and the microsecond delay on it.
#include "common/hw_access.h"
#include "early_video/early_video.h"

namespace {

// LPC bridge at bus 0, device 31, function 0.
constexpr UINT32 kLpcBus = 0, kLpcDevice = 31, kLpcFunction = 0;
constexpr UINT32 kAcpiBaseRegister = 0x40;
constexpr UINT32 kAcpiControlRegister = 0x44;
constexpr UINT8 kAcpiDecodeEnable = 0x80;
constexpr UINT16 kAcpiBase = 0x0400;
constexpr UINT16 kPmTimerPort = 0x408;

constexpr UINT32 kTimerHz = 3579545;
constexpr UINT32 kPassTicks = 1U << 22;
constexpr UINT32 kCounterMask = 0xFFFFFF; // the counter is 24 bits wide
// A port read takes about a microsecond, several timer ticks; a counter that reads the same
// value this many times in a row has stopped (or is not decoded and reads all ones).
constexpr UINT32 kStoppedReads = 100000;

// 64-bit by 32-bit division without a library call (IA32 has no 64-bit divide instruction and
// the image no compiler runtime): shift and subtract, one quotient bit per step.
UINT64 DivU64x32(UINT64 Dividend, UINT32 Divisor) {
  UINT64 Quotient = 0;
  UINT64 Remainder = 0;
  for (int Bit = 63; Bit >= 0; Bit--) {
    Remainder = (Remainder << 1) | ((Dividend >> Bit) & 1);
    if (Remainder >= Divisor) {
      Remainder -= Divisor;
      Quotient |= 1ULL << Bit;
    }
  }
  return Quotient;
}

UINT32 ReadTimer() {
  return IoRead32(kPmTimerPort) & kCounterMask;
}

// Waits until the counter has advanced by Ticks (at most 2^22, half the counter's range). When
// the counter stops moving the pass ends early: a dead timer shortens the delay instead of
// hanging the boot.
VOID WaitTicks(UINT32 Ticks) {
  UINT32 Previous = ReadTimer();
  const UINT32 Target = Previous + Ticks;
  UINT32 SameReads = 0;
  for (;;) {
    const UINT32 Counter = ReadTimer();
    if (((Target - Counter) & 0x800000) != 0) {
      return;
    }
    SameReads = Counter == Previous ? SameReads + 1 : 0;
    if (SameReads >= kStoppedReads) {
      return;
    }
    Previous = Counter;
    CpuPause();
  }
}

} // namespace

VOID EarlyVideoLibConstructor() {
  const UINTN Control = EcamAddress(kLpcBus, kLpcDevice, kLpcFunction, kAcpiControlRegister);
  if ((MmioRead8(Control) & kAcpiDecodeEnable) != 0) {
    return;
  }
  MmioWrite16(EcamAddress(kLpcBus, kLpcDevice, kLpcFunction, kAcpiBaseRegister), kAcpiBase);
  MmioWrite8(Control, static_cast<UINT8>(MmioRead8(Control) | kAcpiDecodeEnable));
}

VOID MicroSecondDelay(UINT32 MicroSeconds) {
  const UINT64 Ticks = DivU64x32(static_cast<UINT64>(MicroSeconds) * kTimerHz, 1000000U);
  WaitTicks(static_cast<UINT32>(Ticks % kPassTicks));
  for (UINT64 Pass = Ticks >> 22; Pass > 0; Pass--) {
    WaitTicks(kPassTicks);
  }
}
