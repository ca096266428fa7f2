// Host back-end of the hardware access layer: each access goes to the simulated machine.
#include "common/hw_access.h"

// Hooks installed by the simulator. The pointer is null until HostSetHwHooks runs, and every
// access below checks it.
static const HOST_HW_HOOKS* gHostHw;

// Only the pointer is kept, so the hooks must stay alive while the module runs; passing null
// brings back the empty-bus behaviour.
extern "C" __attribute__((visibility("default"))) VOID HostSetHwHooks(const HOST_HW_HOOKS* Hooks) {
  gHostHw = Hooks;
}

static UINT32 IoRead(UINT16 Port, UINT8 Width) {
  // Without hooks the read is all ones, and the width-specific callers truncate it: IoRead8 then
  // returns 0xFF and IoRead16 returns 0xFFFF.
  return gHostHw != nullptr ? gHostHw->IoRead(gHostHw->Context, Port, Width) : 0xFFFFFFFFU;
}
static VOID IoWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  if (gHostHw != nullptr) {
    gHostHw->IoWrite(gHostHw->Context, Port, Width, Value);
  }
}
static UINT64 MmioRead(UINTN Address, UINT8 Width) {
  // Same empty-bus rule for MMIO: ~0 truncated to the access width, so MmioRead32 gives
  // 0xFFFFFFFF.
  return gHostHw != nullptr ? gHostHw->MmioRead(gHostHw->Context, Address, Width) : ~0ULL;
}
static VOID MmioWrite(UINTN Address, UINT8 Width, UINT64 Value) {
  if (gHostHw != nullptr) {
    gHostHw->MmioWrite(gHostHw->Context, Address, Width, Value);
  }
}

UINT8 IoRead8(UINT16 Port) {
  return static_cast<UINT8>(IoRead(Port, 1));
}
UINT16 IoRead16(UINT16 Port) {
  return static_cast<UINT16>(IoRead(Port, 2));
}
UINT32 IoRead32(UINT16 Port) {
  return IoRead(Port, 4);
}
VOID IoWrite8(UINT16 Port, UINT8 Value) {
  IoWrite(Port, 1, Value);
}
VOID IoWrite16(UINT16 Port, UINT16 Value) {
  IoWrite(Port, 2, Value);
}
VOID IoWrite32(UINT16 Port, UINT32 Value) {
  IoWrite(Port, 4, Value);
}

UINT8 MmioRead8(UINTN Address) {
  return static_cast<UINT8>(MmioRead(Address, 1));
}
UINT16 MmioRead16(UINTN Address) {
  return static_cast<UINT16>(MmioRead(Address, 2));
}
UINT32 MmioRead32(UINTN Address) {
  return static_cast<UINT32>(MmioRead(Address, 4));
}
UINT64 MmioRead64(UINTN Address) {
  return MmioRead(Address, 8);
}
VOID MmioWrite8(UINTN Address, UINT8 Value) {
  MmioWrite(Address, 1, Value);
}
VOID MmioWrite16(UINTN Address, UINT16 Value) {
  MmioWrite(Address, 2, Value);
}
VOID MmioWrite32(UINTN Address, UINT32 Value) {
  MmioWrite(Address, 4, Value);
}
VOID MmioWrite64(UINTN Address, UINT64 Value) {
  MmioWrite(Address, 8, Value);
}

UINT64 AsmReadMsr64(UINT32 Index) {
  // Unlike the bus reads, MSR and CR0 reads return 0 when no hooks are set.
  return gHostHw != nullptr ? gHostHw->ReadMsr(gHostHw->Context, Index) : 0;
}
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  if (gHostHw != nullptr) {
    gHostHw->WriteMsr(gHostHw->Context, Index, Value);
  }
}
VOID AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  // Registers start at zero, so without hooks every requested CPUID output is 0.
  UINT32 Registers[4] = {0, 0, 0, 0};
  if (gHostHw != nullptr) {
    gHostHw->Cpuid(gHostHw->Context, Leaf, SubLeaf, Registers);
  }
  // This order matches the hook's Registers array, EAX, EBX, ECX, EDX, and a null pointer skips
  // its slot.
  UINT32* Out[4] = {Eax, Ebx, Ecx, Edx};
  for (int Index = 0; Index < 4; Index++) {
    if (Out[Index] != nullptr) {
      *Out[Index] = Registers[Index];
    }
  }
}
UINTN AsmReadCr0() {
  return gHostHw != nullptr ? gHostHw->ReadCr0(gHostHw->Context) : 0;
}
VOID AsmWriteCr0(UINTN Value) {
  if (gHostHw != nullptr) {
    gHostHw->WriteCr0(gHostHw->Context, Value);
  }
}
VOID AsmWbinvd() {
  if (gHostHw != nullptr) {
    gHostHw->Wbinvd(gHostHw->Context);
  }
}
// Without hooks a pause does nothing; with hooks the simulator sees each call, for example each
// turn of a spin loop.
VOID CpuPause() {
  if (gHostHw != nullptr) {
    gHostHw->Pause(gHostHw->Context);
  }
}
