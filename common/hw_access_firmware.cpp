// Firmware back-end of the hardware access layer: the instructions themselves.
#include "common/hw_access.h"

// Reads a byte into AL; the "Nd" constraint lets a port below 256 be encoded as an immediate and
// puts any other port in DX.
UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
VOID IoWrite8(UINT16 Port, UINT8 Value) {
  // OUT takes its data from AL, AX or EAX, which is why each write pins Value to the "a" register.
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}
VOID IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}
VOID IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

// Each MMIO access goes through a volatile pointer of the access width, so the compiler emits the
// load or store and neither drops nor merges it.
UINT8 MmioRead8(UINTN Address) {
  return *reinterpret_cast<volatile UINT8*>(Address);
}
UINT16 MmioRead16(UINTN Address) {
  return *reinterpret_cast<volatile UINT16*>(Address);
}
UINT32 MmioRead32(UINTN Address) {
  return *reinterpret_cast<volatile UINT32*>(Address);
}
UINT64 MmioRead64(UINTN Address) {
  return *reinterpret_cast<volatile UINT64*>(Address);
}
VOID MmioWrite8(UINTN Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8*>(Address) = Value;
}
VOID MmioWrite16(UINTN Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16*>(Address) = Value;
}
VOID MmioWrite32(UINTN Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32*>(Address) = Value;
}
VOID MmioWrite64(UINTN Address, UINT64 Value) {
  *reinterpret_cast<volatile UINT64*>(Address) = Value;
}

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  // RDMSR takes the index in ECX and returns the high half in EDX and the low half in EAX; High
  // 0x1 and Low 0x2 join to 0x100000002.
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (static_cast<UINT64>(High) << 32) | Low;
}
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  // WRMSR takes the value split the same way: the low 32 bits in EAX and the high 32 bits in EDX.
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<UINT32>(Value)),
                         "d"(static_cast<UINT32>(Value >> 32)));
}
VOID AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 A, B, C, D;
  // CPUID reads the leaf from EAX and the subleaf from ECX; all four outputs are captured, and a
  // null pointer skips that register.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(SubLeaf));
  if (Eax != nullptr)
    *Eax = A;
  if (Ebx != nullptr)
    *Ebx = B;
  if (Ecx != nullptr)
    *Ecx = C;
  if (Edx != nullptr)
    *Edx = D;
}
UINTN AsmReadCr0() {
  UINTN Value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  return Value;
}
VOID AsmWriteCr0(UINTN Value) {
  __asm__ __volatile__("mov %0, %%cr0" : : "r"(Value));
}
VOID AsmWbinvd() {
  // The "memory" clobber keeps the compiler from holding memory values in registers across the
  // write-back and invalidate.
  __asm__ __volatile__("wbinvd" ::: "memory");
}
VOID CpuPause() {
  __asm__ __volatile__("pause");
}

// The compiler may turn structure copies and clears into calls to these; firmware has no C
// library, so the image carries its own.
extern "C" void* memcpy(void* Destination, const void* Source, UINTN Length) {
  // rep movsb advances Destination, so its start is saved for the return value; the copy runs
  // forward one byte at a time.
  void* Result = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Length) : : "memory");
  return Result;
}
extern "C" void* memset(void* Destination, int Value, UINTN Length) {
  void* Result = Destination;
  // rep stosb stores AL, so only the low byte of Value is written.
  __asm__ __volatile__("rep stosb" : "+D"(Destination), "+c"(Length) : "a"(Value) : "memory");
  return Result;
}
