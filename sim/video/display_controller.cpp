#include "sim/video/display_controller.h"

#include <stdexcept>

namespace sim {

namespace {
constexpr uint32_t kWindowEnable = 0xF000, kWindowPage = 0xF004, kWindowData = 0x10000;

uint8_t VramStrap(uint32_t Bytes) {
  switch (Bytes >> 20) {
  case 8:
    return 0;
  case 16:
    return 1;
  case 32:
    return 2;
  case 64:
    return 3;
  default:
    throw std::runtime_error("video memory must be 8, 16, 32 or 64 MB");
  }
}

uint8_t Rotate(uint8_t Value, unsigned Count) {
  Count &= 7;
  return static_cast<uint8_t>((Value >> Count) | (Value << ((8 - Count) & 7)));
}
} // namespace

DisplayController::DisplayController(const DisplayOptions& Options)
    : ConfigSpace(0x1A03, 0x2000), Options_(Options), Memory_(Options.Memory, Options.TheClock),
      Clock_(Options.TheClock) {
  VramStrap(Options.VramBytes);
  Set8(0x08, Options.Revision);
  Set8(0x0B, 0x03); // display controller, VGA compatible
  Set8(0x0E, Options.HeaderType);
  Set8(0x3D, 0x01); // INTA
  // BAR0: 32-bit prefetchable frame buffer as large as video memory; BAR1: 32-bit registers;
  // BAR2: I/O. The bits below each size read back 0 after the all-ones write.
  Set32(0x10, 0x08);
  Set32(0x14, 0x00);
  Set32(0x18, 0x01);
  const uint32_t Masks[3] = {~(Options.VramBytes - 1), ~(kRegisterBarSize - 1),
                             ~(kIoBarSize - 1) & 0xFFFFU};
  for (unsigned Bar = 0; Bar < 3; Bar++) {
    for (uint16_t Byte = 0; Byte < 4; Byte++) {
      WriteMask[0x10 + 4 * Bar + Byte] = static_cast<uint8_t>(Masks[Bar] >> (8 * Byte));
    }
  }
  Writable(0x3C, 1); // interrupt line

  VgaEnable_ = Options.VgaEnabled ? 1 : 0;
  Misc_ = Options.VgaEnabled ? 0x67 : 0x00;
  Seq_[0x00] = 0x03;
  Gc_[0x08] = 0xFF;
}

uint32_t DisplayController::BarAddress(unsigned Index) const {
  const uint16_t At = static_cast<uint16_t>(0x10 + 4 * Index);
  const uint32_t Raw = static_cast<uint32_t>(Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16 |
                                             static_cast<uint32_t>(Bytes[At + 3]) << 24);
  return Raw & (Index == 2 ? ~0x3U : ~0xFU);
}

// --- ports ---

bool DisplayController::ClaimsPort(uint16_t Port) const {
  if (Port == 0x3C3) {
    return true;
  }
  if (!VgaOn()) {
    return false;
  }
  if (Port >= 0x3C0 && Port <= 0x3CF) {
    return true;
  }
  // The CRTC and input status 1 sit at 0x3Dx in colour addressing (misc bit 0), else at 0x3Bx.
  const uint16_t Base = (Misc_ & 0x01) != 0 ? 0x3D0 : 0x3B0;
  return Port == Base + 4 || Port == Base + 5 || Port == Base + 0xA;
}

uint8_t DisplayController::PortRead(uint16_t Port) {
  Count.PortReads++;
  switch (Port) {
  case 0x3C0:
    return AttrIndex_;
  case 0x3C1:
    return Attr_[AttrIndex_ & 0x1F];
  case 0x3C2:
    return 0x10; // input status 0: switch sense
  case 0x3C3:
    return VgaEnable_;
  case 0x3C4:
    return SeqIndex_;
  case 0x3C5:
    return Seq_[SeqIndex_];
  case 0x3C6:
    return PixelMask_;
  case 0x3C7:
    return DacReading_ ? 0x03 : 0x00;
  case 0x3C8:
    return DacWriteIndex_;
  case 0x3C9:
    return DacRead();
  case 0x3CA:
    return FeatureControl_;
  case 0x3CB:
    return Bank3Cb_;
  case 0x3CC:
    return Misc_;
  case 0x3CD:
    return Bank3Cd_;
  case 0x3CE:
    return GcIndex_;
  case 0x3CF:
    return Gc_[GcIndex_];
  default:
    break;
  }
  switch (Port & 0xF) {
  case 0x4:
    return CrtcIndex_;
  case 0x5:
    return CrtcRead(CrtcIndex_);
  case 0xA: {
    // Input status 1: reading it resets the attribute flip-flop to index. Display-enable and
    // vertical-retrace bits alternate from read to read, so a wait for either ends.
    AttrData_ = false;
    Retrace_ = !Retrace_;
    return Retrace_ ? 0x09 : 0x00;
  }
  default:
    return 0xFF;
  }
}

void DisplayController::PortWrite(uint16_t Port, uint8_t Value) {
  Count.PortWrites++;
  switch (Port) {
  case 0x3C0:
    AttrWrite(Value);
    return;
  case 0x3C2:
    Misc_ = Value;
    return;
  case 0x3C3:
    VgaEnable_ = Value & 0x01;
    return;
  case 0x3C4:
    SeqIndex_ = Value;
    return;
  case 0x3C5:
    Seq_[SeqIndex_] = Value;
    return;
  case 0x3C6:
    PixelMask_ = Value;
    return;
  case 0x3C7:
    DacReadIndex_ = Value;
    DacComponent_ = 0;
    DacReading_ = true;
    return;
  case 0x3C8:
    DacWriteIndex_ = Value;
    DacComponent_ = 0;
    DacReading_ = false;
    return;
  case 0x3C9:
    DacWrite(Value);
    return;
  case 0x3CB:
    Bank3Cb_ = Value;
    Count.BankRegisterWrites++;
    return;
  case 0x3CD:
    Bank3Cd_ = Value;
    Count.BankRegisterWrites++;
    return;
  case 0x3CE:
    GcIndex_ = Value;
    return;
  case 0x3CF:
    Gc_[GcIndex_] = Value;
    return;
  default:
    break;
  }
  switch (Port & 0xF) {
  case 0x4:
    CrtcIndex_ = Value;
    return;
  case 0x5:
    CrtcWrite(CrtcIndex_, Value);
    return;
  case 0xA:
    FeatureControl_ = Value;
    return;
  default:
    return;
  }
}

uint8_t DisplayController::CrtcRead(uint8_t Index) const {
  if (Index > 0x80 && !ExtendedUnlocked()) {
    return 0x00;
  }
  switch (Index) {
  case 0xAA: // straps: video memory size in bits 1:0
    return static_cast<uint8_t>((Crtc_[0xAA] & 0xFC) | VramStrap(Options_.VramBytes));
  case 0xD0: // bit 7: the BMC's firmware has initialised the memory; bit 6: completion seen
    return Memory_.Crd0();
  default:
    return Crtc_[Index];
  }
}

void DisplayController::CrtcWrite(uint8_t Index, uint8_t Value) {
  if (Index > 0x80 && !ExtendedUnlocked()) {
    return;
  }
  // CR11 bit 7 protects CR00..CR07, except the line-compare bit 4 of CR07.
  if ((Crtc_[0x11] & 0x80) != 0 && Index <= 0x07) {
    if (Index == 0x07) {
      Crtc_[0x07] = static_cast<uint8_t>((Crtc_[0x07] & ~0x10) | (Value & 0x10));
    }
    return;
  }
  if (Index == 0xA5) {
    Count.BankRegisterWrites++;
  }
  if (Index == 0xD0) {
    return;
  }
  Crtc_[Index] = Value;
}

void DisplayController::AttrWrite(uint8_t Value) {
  if (!AttrData_) {
    AttrIndex_ = Value & 0x3F; // bit 5: the display, not the CPU, owns the palette
  } else if ((AttrIndex_ & 0x1F) < 0x15) {
    Attr_[AttrIndex_ & 0x1F] = Value;
  }
  AttrData_ = !AttrData_;
}

void DisplayController::DacWrite(uint8_t Value) {
  DacPending_[DacComponent_++] = Value & 0x3F;
  if (DacComponent_ == 3) {
    Dac_[DacWriteIndex_++] = DacPending_;
    DacComponent_ = 0;
  }
}

uint8_t DisplayController::DacRead() {
  const uint8_t Value = Dac_[DacReadIndex_][DacComponent_++];
  if (DacComponent_ == 3) {
    DacReadIndex_++;
    DacComponent_ = 0;
  }
  return Value;
}

uint32_t DisplayController::WriteBank() const {
  return (Crtc_[0xA5] & 0x0FU) << 8 | (Bank3Cb_ & 0x0FU) << 4 | (Bank3Cd_ & 0x0FU);
}

uint32_t DisplayController::ReadBank() const {
  return (Crtc_[0xA5] & 0xF0U) << 4 | (Bank3Cb_ & 0xF0U) | (Bank3Cd_ & 0xF0U) >> 4;
}

// --- legacy window ---

namespace {
// GR06 bits 3:2: 128 KB at 0xA0000, 64 KB at 0xA0000, 32 KB at 0xB0000, 32 KB at 0xB8000.
struct LegacyMap {
  uint64_t Start, Size;
};
LegacyMap MapOf(uint8_t Gr06) {
  static constexpr LegacyMap Maps[4] = {
      {0xA0000, 0x20000}, {0xA0000, 0x10000}, {0xB0000, 0x8000}, {0xB8000, 0x8000}};
  return Maps[(Gr06 >> 2) & 3];
}
} // namespace

bool DisplayController::ClaimsLegacy(uint64_t Address) const {
  const LegacyMap M = MapOf(Gc_[0x06]);
  return VgaOn() && (Misc_ & 0x02) != 0 && Address >= M.Start && Address - M.Start < M.Size;
}

uint32_t DisplayController::WindowOffset(uint64_t Address, uint32_t Bank) const {
  return static_cast<uint32_t>((Bank << 16) + (Address - MapOf(Gc_[0x06]).Start));
}

std::vector<uint8_t>& DisplayController::VramBytes() const {
  if (Vram_.empty()) {
    Vram_.assign(Options_.VramBytes, 0);
  }
  return Vram_;
}

uint8_t& DisplayController::VramByte(uint64_t Offset) {
  return VramBytes()[Offset & (Options_.VramBytes - 1)];
}

uint8_t DisplayController::PlaneByte(unsigned Plane, uint32_t Offset) const {
  return VramBytes()[(static_cast<uint64_t>(Offset) * 4 + Plane) & (Options_.VramBytes - 1)];
}

uint8_t DisplayController::LegacyRead(uint64_t Address) {
  const uint32_t Offset = WindowOffset(Address, ReadBank());
  return PackedPixels() ? VramByte(Offset) : PlanarRead(Offset);
}

void DisplayController::LegacyWrite(uint64_t Address, uint8_t Value) {
  if (!Memory_.Works()) {
    return; // video memory that was never brought up keeps nothing
  }
  const uint32_t Offset = WindowOffset(Address, WriteBank());
  if (PackedPixels()) {
    VramByte(Offset) = Value;
  } else {
    PlanarWrite(Offset, Value);
  }
}

// The standard modes' memory: chain-4 (SR04 bit 3) picks the plane by the low two address
// bits, odd/even (SR04 bit 2 clear) by the lowest, else every plane the map mask enables takes
// the byte. Write modes 0 to 3 with set/reset, rotate, the logic functions and the bit mask.
void DisplayController::PlanarWrite(uint32_t Offset, uint8_t Value) {
  unsigned Planes = Seq_[0x02] & 0x0F;
  uint32_t At = Offset;
  if ((Seq_[0x04] & 0x08) != 0) {
    Planes &= 1U << (Offset & 3);
    At = Offset & ~3U;
  } else if ((Seq_[0x04] & 0x04) == 0) {
    Planes &= (Offset & 1) != 0 ? 0xAU : 0x5U;
    At = Offset & ~1U;
  }
  const uint8_t Mode = Gc_[0x05] & 3, Function = (Gc_[0x03] >> 3) & 3;
  const uint8_t Rotated = Rotate(Value, Gc_[0x03]);
  for (unsigned P = 0; P < 4; P++) {
    if ((Planes & (1U << P)) == 0) {
      continue;
    }
    uint8_t& Cell = VramBytes()[(static_cast<uint64_t>(At) * 4 + P) & (Options_.VramBytes - 1)];
    if (Mode == 1) {
      Cell = Latch_[P];
      continue;
    }
    const uint8_t SetReset = (Gc_[0x00] >> P & 1) != 0 ? 0xFF : 0x00;
    uint8_t Data = Rotated, Mask = Gc_[0x08];
    if (Mode == 0 && (Gc_[0x01] >> P & 1) != 0) {
      Data = SetReset;
    } else if (Mode == 2) {
      Data = (Value >> P & 1) != 0 ? 0xFF : 0x00;
    } else if (Mode == 3) {
      Data = SetReset;
      Mask &= Rotated;
    }
    switch (Function) {
    case 1:
      Data &= Latch_[P];
      break;
    case 2:
      Data |= Latch_[P];
      break;
    case 3:
      Data ^= Latch_[P];
      break;
    default:
      break;
    }
    Cell = static_cast<uint8_t>((Data & Mask) | (Latch_[P] & ~Mask));
  }
}

uint8_t DisplayController::PlanarRead(uint32_t Offset) {
  unsigned Plane = Gc_[0x04] & 3;
  uint32_t At = Offset;
  if ((Seq_[0x04] & 0x08) != 0) {
    Plane = Offset & 3;
    At = Offset & ~3U;
  } else if ((Gc_[0x05] & 0x10) != 0) {
    Plane = (Plane & 2) | (Offset & 1);
    At = Offset & ~1U;
  }
  for (unsigned P = 0; P < 4; P++) {
    Latch_[P] = PlaneByte(P, At);
  }
  if ((Gc_[0x05] & 0x08) == 0) {
    return Latch_[Plane];
  }
  // Read mode 1: a bit is set where every plane not ignored (GR07) matches the compare colour.
  uint8_t Match = 0xFF;
  for (unsigned P = 0; P < 4; P++) {
    if ((Gc_[0x07] >> P & 1) != 0) {
      const uint8_t Want = (Gc_[0x02] >> P & 1) != 0 ? 0xFF : 0x00;
      Match &= static_cast<uint8_t>(~(Latch_[P] ^ Want));
    }
  }
  return Match;
}

// --- BARs ---

bool DisplayController::ClaimsBar(uint64_t Address) const {
  if (!MemorySpaceOn()) {
    return false;
  }
  const uint64_t Fb = BarAddress(0), Regs = BarAddress(1);
  return (Fb != 0 && Address >= Fb && Address - Fb < Options_.VramBytes) ||
         (Regs != 0 && Address >= Regs && Address - Regs < kRegisterBarSize);
}

uint64_t DisplayController::BarRead(uint64_t Address, uint8_t Width) {
  const uint64_t Fb = BarAddress(0);
  uint64_t Value = 0;
  if (Fb != 0 && Address >= Fb && Address - Fb < Options_.VramBytes) {
    for (uint8_t I = 0; I < Width; I++) {
      Value |= static_cast<uint64_t>(VramByte(Address - Fb + I)) << (8 * I);
    }
    return Value;
  }
  const uint32_t Offset = static_cast<uint32_t>(Address - BarAddress(1));
  if (Offset >= kWindowData) {
    return WindowData(Offset - kWindowData, Width);
  }
  if (Offset == kWindowEnable) {
    return WindowEnable_;
  }
  if (Offset == kWindowPage) {
    return WindowPage_;
  }
  auto It = BarRegisters_.find(Offset & ~3U);
  return It == BarRegisters_.end() ? 0 : It->second >> (8 * (Offset & 3));
}

void DisplayController::BarWrite(uint64_t Address, uint8_t Width, uint64_t Value) {
  const uint64_t Fb = BarAddress(0);
  if (Fb != 0 && Address >= Fb && Address - Fb < Options_.VramBytes) {
    for (uint8_t I = 0; I < Width && Memory_.Works(); I++) {
      VramByte(Address - Fb + I) = static_cast<uint8_t>(Value >> (8 * I));
    }
    return;
  }
  const uint32_t Offset = static_cast<uint32_t>(Address - BarAddress(1));
  if (Offset >= kWindowData) {
    WindowDataWrite(Offset - kWindowData, Width, static_cast<uint32_t>(Value));
  } else if (Offset == kWindowEnable) {
    WindowEnable_ = static_cast<uint32_t>(Value);
  } else if (Offset == kWindowPage) {
    WindowPage_ = static_cast<uint32_t>(Value);
  } else {
    BarRegisters_[Offset & ~3U] = static_cast<uint32_t>(Value);
  }
}

// The window shows 64 KB of the internal address space, the page selected at 0xF004, while
// 0xF000 bit 0 is set; closed, it reads 0 and drops writes. A read crosses to the BMC and back
// and takes a microsecond; writes are posted.
uint32_t DisplayController::WindowData(uint32_t Offset, uint8_t Width) {
  if ((WindowEnable_ & 1) == 0) {
    return 0;
  }
  if (Clock_ != nullptr) {
    Clock_->AdvanceNanoseconds(1000);
  }
  const uint32_t Address = (WindowPage_ & 0xFFFF0000U) | (Offset & 0xFFFF);
  const uint32_t Word = Memory_.Read(Address);
  const unsigned Shift = 8 * (Address & 3);
  return Width >= 4 ? Word : (Word >> Shift) & ((1U << (8 * Width)) - 1);
}

void DisplayController::WindowDataWrite(uint32_t Offset, uint8_t Width, uint32_t Value) {
  if ((WindowEnable_ & 1) == 0) {
    return;
  }
  const uint32_t Address = (WindowPage_ & 0xFFFF0000U) | (Offset & 0xFFFF);
  if (Width >= 4) {
    Memory_.Write(Address, Value);
    return;
  }
  const unsigned Shift = 8 * (Address & 3);
  const uint32_t Mask = ((1U << (8 * Width)) - 1) << Shift;
  Memory_.Write(Address, (Memory_.Peek(Address) & ~Mask) | ((Value << Shift) & Mask));
}

} // namespace sim
