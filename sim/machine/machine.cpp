/*
 * Implements the simulated machine: PCI configuration spaces keyed by bus, device and function,
 * lists of I/O and MMIO ranges searched newest first, and byte-addressed sparse memory behind
 * every unclaimed address. Module code reaches it through the HOST_HW_HOOKS built in the
 * constructor, each of which passes through Of so that a pending reset is acted on before the
 * access. The constructor also maps the legacy PCI ports, the POST code port, the reset port and
 * the ECAM window. Board devices mapped later can shadow any of these.
 */
#include "sim/machine/machine.h"

#include <cstdio>

namespace sim {

ConfigSpace::ConfigSpace(uint16_t VendorId, uint16_t DeviceId) {
  Bytes.fill(0);
  WriteMask.fill(0);
  Set16(0x00, VendorId);
  Set16(0x02, DeviceId);
  // Only the Command register is writable by default. Every other byte keeps what Set8, Set16 or
  // Set32 put there.
  Writable(0x04, 2); // Command
}

void ConfigSpace::Set16(uint16_t Offset, uint16_t Value) {
  Bytes[Offset] = static_cast<uint8_t>(Value);
  Bytes[Offset + 1] = static_cast<uint8_t>(Value >> 8);
}

void ConfigSpace::Set32(uint16_t Offset, uint32_t Value) {
  for (int I = 0; I < 4; I++) {
    Bytes[Offset + I] = static_cast<uint8_t>(Value >> (8 * I));
  }
}

void ConfigSpace::Writable(uint16_t Offset, uint16_t Count, uint8_t Mask) {
  for (uint16_t I = 0; I < Count; I++) {
    WriteMask[Offset + I] = Mask;
  }
}

uint32_t ConfigSpace::Read(uint16_t Offset, uint8_t Width) {
  uint32_t Value = 0;
  // Bytes past offset 4095 read as zero instead of indexing past the array.
  for (uint8_t I = 0; I < Width && Offset + I < 4096; I++) {
    Value |= static_cast<uint32_t>(Bytes[Offset + I]) << (8 * I);
  }
  return Value;
}

void ConfigSpace::Write(uint16_t Offset, uint8_t Width, uint32_t Value) {
  for (uint8_t I = 0; I < Width && Offset + I < 4096; I++) {
    const uint8_t Mask = WriteMask[Offset + I];
    const uint8_t New = static_cast<uint8_t>(Value >> (8 * I));
    // Bits outside the byte's mask keep their value: with mask 0x07, writing 0xFF over 0x00 stores
    // 0x07.
    Bytes[Offset + I] = static_cast<uint8_t>((Bytes[Offset + I] & ~Mask) | (New & Mask));
  }
}

namespace {
// Every access of module code comes through here; after a reset nothing more reaches the
// machine.
Machine& Of(VOID* Context) {
  Machine& M = *static_cast<Machine*>(Context);
  // When the boot loop has set OnReset it does not return, so no access made after a reset reaches
  // the machine. With no OnReset set, the access goes ahead.
  if (M.ResetKind && M.OnReset) {
    M.OnReset();
  }
  return M;
}
UINT32 HookIoRead(VOID* C, UINT16 Port, UINT8 Width) {
  return Of(C).IoRead(Port, Width);
}
VOID HookIoWrite(VOID* C, UINT16 Port, UINT8 Width, UINT32 Value) {
  Of(C).IoWrite(Port, Width, Value);
}
UINT64 HookMmioRead(VOID* C, UINT64 Address, UINT8 Width) {
  return Of(C).MmioRead(Address, Width);
}
VOID HookMmioWrite(VOID* C, UINT64 Address, UINT8 Width, UINT64 Value) {
  Of(C).MmioWrite(Address, Width, Value);
}
UINT64 HookReadMsr(VOID* C, UINT32 Index) {
  auto It = Of(C).Msrs.find(Index);
  // An MSR that was never written reads 0.
  return It == Of(C).Msrs.end() ? 0 : It->second;
}
VOID HookWriteMsr(VOID* C, UINT32 Index, UINT64 Value) {
  Of(C).Msrs[Index] = Value;
}
VOID HookCpuid(VOID* C, UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]) {
  auto& Leaves = Of(C).CpuidLeaves;
  auto It = Leaves.find({Leaf, SubLeaf});
  // A leaf looked up with an unknown subleaf falls back to subleaf 0. An unknown leaf returns all
  // four registers as 0.
  if (It == Leaves.end()) {
    It = Leaves.find({Leaf, 0});
  }
  for (int I = 0; I < 4; I++) {
    Registers[I] = It == Leaves.end() ? 0 : It->second[I];
  }
}
UINT64 HookReadCr0(VOID* C) {
  return Of(C).Cr0;
}
VOID HookWriteCr0(VOID* C, UINT64 Value) {
  Of(C).Cr0 = Value;
  Of(C).Cr0Writes++;
}
VOID HookWbinvd(VOID* C) {
  Of(C).CacheFlushes++;
}
VOID HookPause(VOID* C) {
  // Each PAUSE advances simulated time by 10 ns, so a polling loop that pauses sees time move.
  Of(C).TheClock.AdvanceNanoseconds(10);
}
} // namespace

Machine::Machine(Clock& C, Log& L) : TheClock(C), TheLog(L) {
  // Context is this Machine, which Of casts back. The functions are listed in the order of the
  // HOST_HW_HOOKS fields they fill.
  Hooks_ =
      HOST_HW_HOOKS{this,         HookIoRead, HookIoWrite, HookMmioRead, HookMmioWrite, HookReadMsr,
                    HookWriteMsr, HookCpuid,  HookReadCr0, HookWriteCr0, HookWbinvd,    HookPause};

  // PCI configuration through the legacy address/data ports.
  MapIo(
      0xCF8, 4, [this](uint16_t, uint8_t) { return Cf8_; },
      [this](uint16_t, uint8_t Width, uint32_t Value) {
        // Only a 32-bit write latches the address and narrower writes are dropped. Reads return
        // the latch at any width.
        if (Width == 4) {
          Cf8_ = Value;
        }
      });
  MapIo(
      0xCFC, 4,
      [this](uint16_t Port, uint8_t Width) -> uint32_t {
        // With enable bit 31 clear, the data port reads all ones. Otherwise bits 23:16 are the
        // bus, 15:11 the device, 10:8 the function and 7:2 the dword, and the data port used picks
        // the byte. For example, Cf8_ = 0x80001810 and a read at 0xCFE give bus 0, device 3,
        // function 0, offset 0x12.
        if ((Cf8_ & 0x80000000U) == 0) {
          return 0xFFFFFFFFU;
        }
        return PciRead((Cf8_ >> 16) & 0xFF, (Cf8_ >> 11) & 0x1F, (Cf8_ >> 8) & 7,
                       static_cast<uint16_t>((Cf8_ & 0xFC) + (Port - 0xCFC)), Width);
      },
      [this](uint16_t Port, uint8_t Width, uint32_t Value) {
        // Writes made while the enable bit is clear are dropped.
        if ((Cf8_ & 0x80000000U) != 0) {
          PciWrite((Cf8_ >> 16) & 0xFF, (Cf8_ >> 11) & 0x1F, (Cf8_ >> 8) & 7,
                   static_cast<uint16_t>((Cf8_ & 0xFC) + (Port - 0xCFC)), Width, Value);
        }
      });
  // POST codes.
  MapIo(
      0x80, 1, [](uint16_t, uint8_t) { return 0xFFFFFFFFU; },
      [this](uint16_t, uint8_t, uint32_t Value) {
        // Only the low byte is kept, whatever the width of the write.
        PostCodes.push_back(static_cast<uint8_t>(Value));
        char Text[32];
        std::snprintf(Text, sizeof(Text), "POST code 0x%02X", Value & 0xFF);
        TheLog.Line("port 0x80", Text);
      });
  // Reset control: bit 2 starts the reset that bits 1 and 3 select (0x06 warm, 0x0E cold).
  MapIo(
      0xCF9, 1, [](uint16_t, uint8_t) { return 0U; },
      [this](uint16_t, uint8_t, uint32_t Value) {
        // Only the first request counts: once ResetKind is set, later writes are ignored. The
        // whole written value is stored, so 0x0E records a cold reset.
        if ((Value & 0x04) != 0 && !ResetKind) {
          ResetKind = static_cast<uint8_t>(Value);
          char Text[48];
          std::snprintf(Text, sizeof(Text), "reset requested (0x%02X, %s)", Value & 0xFF,
                        (Value & 0x08) != 0 ? "cold" : "warm");
          TheLog.Line("port 0xCF9", Text);
          if (OnReset) {
            OnReset();
          }
        }
      });
  // Memory-mapped PCI configuration.
  MapMmio(
      kEcamBase, kEcamSize,
      [this](uint64_t Address, uint8_t Width) -> uint64_t {
        // Each bus spans 1 MB, each device 32 KB and each function 4 KB, so address 0x80108000 is
        // bus 1, device 1, function 0, offset 0.
        const uint64_t Offset = Address - kEcamBase;
        return PciRead((Offset >> 20) & 0xFF, (Offset >> 15) & 0x1F, (Offset >> 12) & 7,
                       Offset & 0xFFF, Width);
      },
      [this](uint64_t Address, uint8_t Width, uint64_t Value) {
        // Writes are truncated to 32 bits before reaching the function.
        const uint64_t Offset = Address - kEcamBase;
        PciWrite((Offset >> 20) & 0xFF, (Offset >> 15) & 0x1F, (Offset >> 12) & 7, Offset & 0xFFF,
                 Width, static_cast<uint32_t>(Value));
      });
}

void Machine::MapIo(uint16_t First, uint16_t Count, IoReadFn Read, IoWriteFn Write,
                    IoClaimsFn Claims) {
  // Ranges are only appended, and a later one shadows an earlier one where they overlap.
  Io_.push_back({First, Count, std::move(Read), std::move(Write), std::move(Claims)});
}

void Machine::MapMmio(uint64_t Base, uint64_t Size, MmioReadFn Read, MmioWriteFn Write,
                      MmioClaimsFn Claims) {
  Mmio_.push_back({Base, Size, std::move(Read), std::move(Write), std::move(Claims)});
}

const Machine::IoRange* Machine::FindIo(uint16_t Port) const {
  // Later mappings win, so a board can place a device over a default.
  for (auto It = Io_.rbegin(); It != Io_.rend(); ++It) {
    // Port - First < Count avoids overflow when First + Count passes 0xFFFF. A range whose Claims
    // declines is skipped, and the search goes on to older ranges.
    if (Port >= It->First && Port - It->First < It->Count && (!It->Claims || It->Claims(Port))) {
      return &*It;
    }
  }
  return nullptr;
}

const Machine::MmioRange* Machine::FindMmio(uint64_t Address) const {
  for (auto It = Mmio_.rbegin(); It != Mmio_.rend(); ++It) {
    if (Address >= It->Base && Address - It->Base < It->Size &&
        (!It->Claims || It->Claims(Address))) {
      return &*It;
    }
  }
  return nullptr;
}

uint32_t Machine::IoRead(uint16_t Port, uint8_t Width) {
  // The counters include accesses that no range claims.
  Count.IoReads++;
  const IoRange* R = FindIo(Port);
  if (R == nullptr) {
    // Unclaimed ports read all ones at the access width: 0xFF, 0xFFFF or 0xFFFFFFFF. Width 4 is
    // handled apart because 1U << 32 is undefined.
    return Width == 4 ? 0xFFFFFFFFU : (1U << (8 * Width)) - 1;
  }
  return R->Read(Port, Width);
}

void Machine::IoWrite(uint16_t Port, uint8_t Width, uint32_t Value) {
  Count.IoWrites++;
  if (const IoRange* R = FindIo(Port)) {
    R->Write(Port, Width, Value);
  }
}

uint8_t& Machine::MemoryByte(uint64_t Address) {
  // Plain memory is written in runs (a cleared window, a copied table): the page of the last
  // access spares most lookups. Pages are never freed while the machine lives.
  if (LastPage_ == nullptr || LastPageNumber_ != Address >> 12) {
    // A page is created zero-filled on its first read or write, so unwritten memory reads 0.
    // LastPage_ stays valid across later insertions because the page arrays are owned by pointer
    // and never freed.
    auto& Page = Pages_[Address >> 12];
    if (!Page) {
      Page = std::make_unique<std::array<uint8_t, 4096>>();
      Page->fill(0);
    }
    LastPageNumber_ = Address >> 12;
    LastPage_ = Page.get();
  }
  return (*LastPage_)[Address & 0xFFF];
}

uint64_t Machine::MmioRead(uint64_t Address, uint8_t Width) {
  Count.MmioReads++;
  // An address that no range claims falls through to plain memory, not to all ones.
  if (const MmioRange* R = FindMmio(Address)) {
    return R->Read(Address, Width);
  }
  return ReadMemory(Address, Width);
}

void Machine::MmioWrite(uint64_t Address, uint8_t Width, uint64_t Value) {
  Count.MmioWrites++;
  if (const MmioRange* R = FindMmio(Address)) {
    R->Write(Address, Width, Value);
    return;
  }
  WriteMemory(Address, Width, Value);
}

uint64_t Machine::ReadMemory(uint64_t Address, uint8_t Width) {
  uint64_t Value = 0;
  // Bytes are assembled little-endian one at a time, so an access may cross a page boundary.
  for (uint8_t I = 0; I < Width; I++) {
    Value |= static_cast<uint64_t>(MemoryByte(Address + I)) << (8 * I);
  }
  return Value;
}

void Machine::WriteMemory(uint64_t Address, uint8_t Width, uint64_t Value) {
  for (uint8_t I = 0; I < Width; I++) {
    MemoryByte(Address + I) = static_cast<uint8_t>(Value >> (8 * I));
  }
}

void Machine::AddPci(uint8_t Bus, uint8_t Device, uint8_t Function,
                     std::shared_ptr<PciFunction> F) {
  // A function added at an occupied location replaces the one already there.
  Pci_[{Bus, Device, Function}] = std::move(F);
}

PciFunction* Machine::Pci(uint8_t Bus, uint8_t Device, uint8_t Function) const {
  auto It = Pci_.find({Bus, Device, Function});
  return It == Pci_.end() ? nullptr : It->second.get();
}

uint32_t Machine::PciRead(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset,
                          uint8_t Width) {
  PciFunction* F = Pci(Bus, Device, Function);
  // A missing function, or an access that would run past the 4 KB space, reads all ones at the
  // access width. The matching write below is dropped.
  if (F == nullptr || Offset + Width > 4096) {
    return Width == 4 ? 0xFFFFFFFFU : (1U << (8 * Width)) - 1;
  }
  return F->Read(Offset, Width);
}

void Machine::PciWrite(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset,
                       uint8_t Width, uint32_t Value) {
  PciFunction* F = Pci(Bus, Device, Function);
  if (F != nullptr && Offset + Width <= 4096) {
    F->Write(Offset, Width, Value);
  }
}

} // namespace sim
