// A small fake of the hardware EarlyVideoPei touches, behind the host hardware hooks: the
// configuration spaces of the path (ECAM and ports 0xCF8/0xCFC, BARs that size), the LPC
// bridge's ACPI registers and the power-management timer, the VGA register files, the bank
// registers with the frame buffer behind the window at 0xA0000, the B and C segments, and the
// controller's register window. It keeps what a test needs to look at: register values, the
// order of bank selections, DAC entries, and counts of the accesses.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/hw_access.h"
#include "common/pei/pei_runtime.h"
#include "uefi/guids.h"

namespace fake {

// Holds one function's 256-byte configuration space and emulates BAR sizing. A 4-byte write of all
// ones to a BAR dword raises that BAR's Sizing flag, so reads of it return BarSizing instead of
// the stored bytes until the next 4-byte write to it.
struct ConfigFunction {
  std::array<uint8_t, 256> Bytes{};
  std::array<uint32_t, 6> BarSizing{}; // value a BAR reads after all ones are written; 0 = absent
  // Indexed by BAR number: offset 0x10 is entry 0 and 0x24 is entry 5.
  std::array<bool, 6> Sizing{};

  // Assembles the dword little-endian from Offset upward, so Offset must be at most 252. The top
  // byte is widened first so the shift by 24 is done on an unsigned value.
  uint32_t Get32(uint16_t Offset) const {
    return Bytes[Offset] | Bytes[Offset + 1] << 8 | Bytes[Offset + 2] << 16 |
           static_cast<uint32_t>(Bytes[Offset + 3]) << 24;
  }
  void Set32(uint16_t Offset, uint32_t Value) {
    for (int I = 0; I < 4; I++) {
      Bytes[Offset + I] = static_cast<uint8_t>(Value >> (8 * I));
    }
  }
  // Reads the aligned dword, swaps in the sizing value if the BAR is being sized, then shifts and
  // masks. For example, Offset 0x0E with Width 1 reads dword 0x0C, shifts it right by 16 and masks
  // with 0xFF. Width 4 skips the mask because shifting 1U by 32 is undefined.
  uint32_t Read(uint16_t Offset, uint8_t Width) const {
    const uint16_t Dword = Offset & ~3;
    uint32_t Value = Get32(Dword);
    if (Dword >= 0x10 && Dword <= 0x24 && Sizing[(Dword - 0x10) / 4]) {
      Value = BarSizing[(Dword - 0x10) / 4];
    }
    Value >>= 8 * (Offset & 3);
    return Width == 4 ? Value : Value & ((1U << (8 * Width)) - 1);
  }
  void Write(uint16_t Offset, uint8_t Width, uint32_t Value) {
    // Only full 4-byte writes at a BAR offset touch the flag. Any value other than all ones clears
    // it, so the next read returns the base the caller programmed. The all-ones value itself is
    // still stored in Bytes.
    if (Offset >= 0x10 && Offset <= 0x24 && Width == 4) {
      Sizing[(Offset - 0x10) / 4] = Value == 0xFFFFFFFFU;
    }
    for (int I = 0; I < Width; I++) {
      Bytes[Offset + I] = static_cast<uint8_t>(Value >> (8 * I));
    }
  }
};

using Bdf = std::tuple<uint8_t, uint8_t, uint8_t>;

// The state every hook reads and writes. Tests set registers and the PCI path before a run, then
// inspect the same fields and counters afterwards.
struct VideoBoard {
  // ---- configuration space ----
  std::map<Bdf, ConfigFunction> Pci;
  // Last value written to 0xCF8. An access to 0xCFC decodes bus from bits 23:16, device from
  // 15:11, function from 10:8 and the register from 7:2. Bit 31 is ignored.
  uint32_t Cf8 = 0;
  // ---- timer ----
  uint32_t Timer = 0x123456;
  // Time moves only when code polls port 0x408: each read adds TicksPerRead, wrapping at 24 bits.
  uint32_t TicksPerRead = 4;
  uint64_t TimerReads = 0;
  // ---- VGA ----
  std::array<uint8_t, 256> Crtc{}, Seq{}, Gr{}, Attr{};
  uint8_t CrtcIndex = 0, SeqIndex = 0, GrIndex = 0, AttrIndex = 0;
  // Flip-flop for port 0x3C0: false means the next write is an index, true means it is data.
  // Reading 0x3DA resets it to false.
  bool AttrData = false;
  uint8_t Misc = 0, VgaEnable = 1, BankMiddle = 0, BankLow = 0;
  uint8_t DacIndex = 0, DacComponent = 0;
  std::array<std::array<uint8_t, 3>, 256> Dac{};
  // Counts completed red/green/blue triples, not single component writes.
  int DacEntriesWritten = 0;
  std::vector<uint32_t> BankSelections; // the bank in force after each write to 0x3CD
  // ---- memory ----
  std::vector<uint8_t> Vram = std::vector<uint8_t>(64 * 64 * 1024);
  // Covers 0xB0000 to 0xCFFFF, so the text buffer at 0xB8000 sits at offset 0x8000.
  std::vector<uint8_t> SegmentsBC = std::vector<uint8_t>(0x20000);
  std::map<uint32_t, uint32_t> Ahb; // controller-internal registers
  // Every register-window write in order, as (page | offset, value).
  std::vector<std::pair<uint32_t, uint32_t>> AhbWrites;
  // Set by a write to the register BAR plus 0xF004. It is ORed into each window offset, so it must
  // be written before the window access it applies to.
  uint32_t AhbPage = 0;
  // ---- counts ----
  uint64_t WindowWrites = 0, WindowWriteBytes = 0, SegmentBCWrites = 0, IoWrites = 0;

  // Starts with only these registers set; every other register begins at zero.
  VideoBoard() {
    Crtc[0x11] = 0x0E;
    Crtc[0xD0] = 0xC0; // the BMC's firmware has brought the video memory up (no POST here)
    Seq[0x01] = 0x00;
  }

  // Builds a 12-bit bank from three nibbles: CRA5 gives bits 11:8, port 0x3CB bits 7:4, port 0x3CD
  // bits 3:0. For example, CRA5 = 0, middle 0 and low 0xD gives bank 13.
  uint32_t Bank() const {
    return (Crtc[0xA5] & 0xF) << 8 | (BankMiddle & 0xF) << 4 | (BankLow & 0xF);
  }

  // The default path: root port 0:1C.2, bridge 30:0.0, controller 31:0.0 with a 32 MB frame
  // buffer BAR, the 128 KB register BAR and a 128-byte I/O BAR.
  void AddDefaultPath(uint8_t Revision = 0x30) {
    // Header type 0x81 marks a bridge header with the multi-function bit set.
    Bridge(0x00, 0x1C, 0x02, 0x81);
    Bridge(0x30, 0x00, 0x00, 0x01);
    ConfigFunction& C = Pci[{0x31, 0, 0}];
    C.Set32(0x00, 0x20001A03);
    C.Bytes[0x08] = Revision;
    // Header type 0 marks a single-function endpoint.
    C.Bytes[0x0E] = 0x00;
    C.BarSizing = {0xFE000008, 0xFFFE0000, 0xFFFFFF81, 0, 0, 0};
  }
  // Creates the function through operator[], or overwrites its identifier and header type if it
  // already exists.
  ConfigFunction& Bridge(uint8_t Bus, uint8_t Dev, uint8_t Fn, uint8_t HeaderType) {
    ConfigFunction& F = Pci[{Bus, Dev, Fn}];
    F.Set32(0x00, 0x12348086);
    F.Bytes[0x0E] = HeaderType;
    return F;
  }
  // Both accessors use operator[], so calling one for an absent function creates a zeroed entry,
  // which PciRead will then find.
  ConfigFunction& Controller() { return Pci[{0x31, 0, 0}]; }
  ConfigFunction& Lpc() { return Pci[{0, 31, 0}]; }

  // ---- hooks ----
  const HOST_HW_HOOKS* Hooks() {
    // Rebuilds the table on every call, with this board as the context. The returned pointer is
    // valid only while the board lives. Slots left null are hooks the fake does not provide.
    Hooks_ =
        HOST_HW_HOOKS{this,    IoReadHook, IoWriteHook, MmioReadHook, MmioWriteHook, nullptr,
                      nullptr, nullptr,    nullptr,     nullptr,      nullptr,       PauseHook};
    return &Hooks_;
  }

  // An absent function reads as all ones, cut to the access width.
  uint32_t PciRead(Bdf Where, uint16_t Offset, uint8_t Width) {
    auto It = Pci.find(Where);
    if (It == Pci.end()) {
      return Width == 4 ? 0xFFFFFFFFU : (1U << (8 * Width)) - 1;
    }
    return It->second.Read(Offset, Width);
  }
  // Writes to absent functions are dropped.
  void PciWrite(Bdf Where, uint16_t Offset, uint8_t Width, uint32_t Value) {
    auto It = Pci.find(Where);
    if (It != Pci.end()) {
      It->second.Write(Offset, Width, Value);
    }
  }

  // BAR1 with its low four flag bits cleared. It stays zero until the code under test programs it,
  // and while it is zero the register window does not decode.
  uint32_t RegisterWindowBase() { return Controller().Get32(0x14) & 0xFFFFFFF0U; }

  // Width matters only for 0xCFC. Ports the switch does not name read 0xFF.
  uint32_t IoRead(uint16_t Port, uint8_t Width) {
    switch (Port) {
    case 0xCF8:
      return Cf8;
    case 0xCFC:
      return PciRead({(Cf8 >> 16) & 0xFF, (Cf8 >> 11) & 0x1F, (Cf8 >> 8) & 7}, Cf8 & 0xFC, Width);
    case 0x408:
      TimerReads++;
      // For example, the first read after construction returns 0x12345A.
      Timer = (Timer + TicksPerRead) & 0xFFFFFF;
      return Timer;
    case 0x3C3:
      return VgaEnable;
    case 0x3C5:
      return Seq[SeqIndex];
    case 0x3CF:
      return Gr[GrIndex];
    case 0x3D5:
      return Crtc[CrtcIndex];
    case 0x3DA:
      AttrData = false;
      return 0;
    default:
      return 0xFF;
    }
  }
  // Width is dropped: 0xCFC always writes 4 bytes, and every other port takes the low byte.
  // IoWrites counts every write, including writes to ports the switch ignores.
  void IoWrite(uint16_t Port, uint32_t Value) {
    IoWrites++;
    const uint8_t Byte = static_cast<uint8_t>(Value);
    switch (Port) {
    case 0xCF8:
      Cf8 = Value;
      break;
    case 0xCFC:
      PciWrite({(Cf8 >> 16) & 0xFF, (Cf8 >> 11) & 0x1F, (Cf8 >> 8) & 7}, Cf8 & 0xFC, 4, Value);
      break;
    case 0x3C0:
      if (AttrData) {
        // The index is masked to 0x1F, so high bits in the index byte never move the store.
        Attr[AttrIndex & 0x1F] = Byte;
      } else {
        AttrIndex = Byte;
      }
      AttrData = !AttrData;
      break;
    case 0x3C2:
      Misc = Byte;
      break;
    case 0x3C3:
      VgaEnable = Byte;
      break;
    case 0x3C4:
      SeqIndex = Byte;
      break;
    case 0x3C5:
      Seq[SeqIndex] = Byte;
      break;
    case 0x3C8:
      // Sets the write index and restarts at the red component.
      DacIndex = Byte, DacComponent = 0;
      break;
    case 0x3C9:
      // DacIndex is 8 bits, so writing past entry 255 wraps to entry 0.
      Dac[DacIndex][DacComponent] = Byte;
      if (++DacComponent == 3) {
        DacComponent = 0, DacIndex++, DacEntriesWritten++;
      }
      break;
    case 0x3CB:
      BankMiddle = Byte;
      break;
    case 0x3CD:
      BankLow = Byte;
      // Logs the bank after every low-nibble write, even if it did not change. Changes made only
      // through CRA5 or 0x3CB are never logged.
      BankSelections.push_back(Bank());
      break;
    case 0x3CE:
      GrIndex = Byte;
      break;
    case 0x3CF:
      Gr[GrIndex] = Byte;
      break;
    case 0x3D4:
      CrtcIndex = Byte;
      break;
    case 0x3D5:
      Crtc[CrtcIndex] = Byte;
      break;
    default:
      break;
    }
  }

  // Decodes 0x80000000 to 0x8FFFFFFF as ECAM: bus from bits 27:20, device from 19:15, function
  // from 14:12, offset from 11:0. For example, 0x8310F000 is 49:1.7, offset 0. Other unmatched
  // addresses, including the frame buffer window, read 0.
  uint64_t MmioRead(uint64_t Address, uint8_t Width) {
    if (Address >= 0x80000000ULL && Address < 0x90000000ULL) {
      const uint32_t A = static_cast<uint32_t>(Address - 0x80000000ULL);
      return PciRead({A >> 20, (A >> 15) & 0x1F, (A >> 12) & 7}, A & 0xFFF, Width);
    }
    const uint32_t Base = RegisterWindowBase();
    if (Base != 0 && Address >= Base + 0x10000ULL && Address < Base + 0x20000ULL) {
      // Only the second 64 KB of the register BAR maps to internal registers. operator[] inserts a
      // zero for an address never written.
      return Ahb[AhbPage | static_cast<uint32_t>(Address - Base - 0x10000)];
    }
    return 0;
  }
  void MmioWrite(uint64_t Address, uint8_t Width, uint64_t Value) {
    if (Address >= 0x80000000ULL && Address < 0x90000000ULL) {
      const uint32_t A = static_cast<uint32_t>(Address - 0x80000000ULL);
      PciWrite({A >> 20, (A >> 15) & 0x1F, (A >> 12) & 7}, A & 0xFFF, Width,
               static_cast<uint32_t>(Value));
      return;
    }
    if (Address >= 0xA0000 && Address < 0xB0000) {
      WindowWrites++;
      WindowWriteBytes += Width;
      // For example, bank 13 at 0xA7F00 lands at 13 × 0x10000 + 0x7F00 = 884480. Bytes past the
      // end of Vram are dropped.
      const uint64_t Linear = uint64_t{Bank()} * 0x10000 + (Address - 0xA0000);
      for (int I = 0; I < Width && Linear + I < Vram.size(); I++) {
        Vram[Linear + I] = static_cast<uint8_t>(Value >> (8 * I));
      }
      return;
    }
    if (Address >= 0xB0000 && Address < 0xD0000) {
      SegmentBCWrites++;
      for (int I = 0; I < Width; I++) {
        SegmentsBC[Address - 0xB0000 + I] = static_cast<uint8_t>(Value >> (8 * I));
      }
      return;
    }
    const uint32_t Base = RegisterWindowBase();
    // The page register is checked first, so a write to it is never counted as an internal
    // register write.
    if (Base != 0 && Address == Base + 0xF004) {
      AhbPage = static_cast<uint32_t>(Value);
    } else if (Base != 0 && Address >= Base + 0x10000ULL && Address < Base + 0x20000ULL) {
      const uint32_t Internal = AhbPage | static_cast<uint32_t>(Address - Base - 0x10000);
      Ahb[Internal] = static_cast<uint32_t>(Value);
      AhbWrites.push_back({Internal, static_cast<uint32_t>(Value)});
    }
  }

  // The frame buffer as the 32-bit mode shows it.
  uint32_t Pixel32(uint32_t X, uint32_t Y, uint32_t Width = 800) const {
    // Takes a default pitch of 800 pixels at 4 bytes each. For example, (320, 276) reads Vram at
    // (276 × 800 + 320) × 4 = 884480.
    const size_t O = (size_t{Y} * Width + X) * 4;
    return Vram[O] | Vram[O + 1] << 8 | Vram[O + 2] << 16 |
           static_cast<uint32_t>(Vram[O + 3]) << 24;
  }
  std::string TextRow(uint32_t Row, uint32_t Column, uint32_t Length) const {
    std::string S;
    for (uint32_t I = 0; I < Length; I++) {
      // Text cells are character/attribute byte pairs, 80 per row. Only the character bytes are
      // collected.
      S += static_cast<char>(SegmentsBC[0x8000 + (Row * 80 + Column + I) * 2]);
    }
    return S;
  }

private:
  // The hooks are static functions that get the board back from the context pointer placed in the
  // table.
  static VideoBoard* Self(VOID* C) { return static_cast<VideoBoard*>(C); }
  static UINT32 IoReadHook(VOID* C, UINT16 Port, UINT8 Width) {
    return Self(C)->IoRead(Port, Width);
  }
  // The width argument is discarded here.
  static VOID IoWriteHook(VOID* C, UINT16 Port, UINT8, UINT32 Value) {
    Self(C)->IoWrite(Port, Value);
  }
  static UINT64 MmioReadHook(VOID* C, UINT64 A, UINT8 W) { return Self(C)->MmioRead(A, W); }
  static VOID MmioWriteHook(VOID* C, UINT64 A, UINT8 W, UINT64 V) { Self(C)->MmioWrite(A, W, V); }
  // Does nothing, so waits cost no time. Only reads of the timer port move the clock.
  static VOID PauseHook(VOID*) {}
  HOST_HW_HOOKS Hooks_{};
};

// PEI services with only the debug-print PPI; each print is formatted (%r as the status value in
// hexadecimal, %d as a decimal) and kept.
struct PeiWithDebug {
  EFI_PEI_SERVICES Table{};
  // HostSetPeiServices takes the address of this pointer, so the object must not move while it is
  // registered.
  const EFI_PEI_SERVICES* Pointer = &Table;
  DEBUG_PRINT_SERVICE Ppi{Print};
  // Static because Print is reached through a bare function pointer with no context. Only one
  // instance can be active, and each constructor replaces the previous one's target.
  static inline std::vector<std::string>* Lines = nullptr;

  explicit PeiWithDebug(std::vector<std::string>* Out) {
    Lines = Out;
    Table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
    Table.LocatePpi = Locate;
    Self = this;
    HostSetPeiServices(&Pointer);
  }
  ~PeiWithDebug() {
    // Unregisters, so code run after the destructor sees no PEI services.
    HostSetPeiServices(nullptr);
    Lines = nullptr;
  }

private:
  static inline PeiWithDebug* Self = nullptr;
  // Answers only the debug-print GUID. Every other PPI lookup returns EFI_NOT_FOUND.
  static EFI_STATUS EFIAPI Locate(const EFI_PEI_SERVICES**, const EFI_GUID* Guid, UINTN,
                                  EFI_PEI_PPI_DESCRIPTOR**, VOID** Ppi) {
    if (!CompareGuid(Guid, &gDebugPrintServiceGuid)) {
      return EFI_NOT_FOUND;
    }
    *Ppi = &Self->Ppi;
    return EFI_SUCCESS;
  }
  // Expands only %r and %d. Any other specifier is copied literally and consumes no argument. For
  // example, %r with 14 gives "0xE".
  static VOID EFIAPI Print(UINTN, const CHAR8* Format, VA_LIST Marker) {
    std::string Out;
    for (const char* P = Format; *P != 0; P++) {
      if (P[0] == '%' && P[1] == 'r') {
        char Buffer[24];
        snprintf(Buffer, sizeof(Buffer), "0x%llX",
                 static_cast<unsigned long long>(VA_ARG(Marker, UINTN)));
        // Steps past the conversion letter so it is not copied as text.
        Out += Buffer, P++;
      } else if (P[0] == '%' && P[1] == 'd') {
        Out += std::to_string(VA_ARG(Marker, int)), P++;
      } else {
        Out += *P;
      }
    }
    Lines->push_back(Out);
  }
};

} // namespace fake
