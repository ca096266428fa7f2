// The BMC's display controller (1A03:2000) as the host sees it: a PCI function with a frame
// buffer BAR, a 128 KB register BAR and an I/O BAR; the VGA register files at the legacy ports;
// video memory behind the legacy window (planes for the standard modes, packed pixels through
// 64 KB banks for the extended modes); and the controller-internal register space reached
// through the register BAR's window.
//
// The model only keeps state; which of its ports and windows answer at a given moment (bridges,
// enable bits) is decided by the path that maps it (sim/video/video_path.h). The renderer reads
// the state back (sim/video/renderer.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/video/display_memory.h"

namespace sim {

struct DisplayOptions {
  uint32_t VramBytes = 16U << 20; // 8, 16, 32 or 64 MB; sizes BAR0 and the CRAA strap
  uint8_t Revision = 0x30;
  uint8_t HeaderType = 0x00;
  bool VgaEnabled = true;      // port 0x3C3 bit 0 at power-on
  DisplayMemoryOptions Memory; // the memory side: straps, windows, faults, registers at power-on
  Clock* TheClock = nullptr;   // reads through the register window take simulated time
};

class DisplayController : public ConfigSpace {
public:
  explicit DisplayController(const DisplayOptions& Options);

  static constexpr uint32_t kRegisterBarSize = 0x20000;
  static constexpr uint32_t kIoBarSize = 0x80;
  static constexpr uint8_t kUnlockKey = 0x5B; // CR80 value that opens CR81..CRFF

  // --- PCI side ---
  // The address BAR Index (0 frame buffer, 1 registers, 2 I/O) holds now, flag bits masked.
  uint32_t BarAddress(unsigned Index) const;
  bool IoSpaceOn() const { return (Bytes[0x04] & 0x01) != 0; }
  bool MemorySpaceOn() const { return (Bytes[0x04] & 0x02) != 0; }

  // --- the legacy VGA ports 0x3B0..0x3DF ---
  // Whether the controller answers Port now (VGA enable, CRTC at 0x3Bx or 0x3Dx by misc output).
  bool ClaimsPort(uint16_t Port) const;
  uint8_t PortRead(uint16_t Port);
  void PortWrite(uint16_t Port, uint8_t Value);

  // --- the legacy memory window ---
  // Whether the graphics controller's memory map (GR06) decodes Address now.
  bool ClaimsLegacy(uint64_t Address) const;
  uint8_t LegacyRead(uint64_t Address);
  void LegacyWrite(uint64_t Address, uint8_t Value);

  // --- the frame-buffer and register BARs ---
  bool ClaimsBar(uint64_t Address) const;
  uint64_t BarRead(uint64_t Address, uint8_t Width);
  void BarWrite(uint64_t Address, uint8_t Width, uint64_t Value);

  // --- the state the display shows ---
  uint8_t Misc() const { return Misc_; }
  uint8_t Seq(uint8_t Index) const { return Seq_[Index]; }
  uint8_t Crtc(uint8_t Index) const { return Crtc_[Index]; }
  uint8_t Gc(uint8_t Index) const { return Gc_[Index]; }
  uint8_t Attr(uint8_t Index) const { return Attr_[Index & 0x1F]; }
  uint8_t AttrIndex() const { return AttrIndex_; }
  bool VgaOn() const { return (VgaEnable_ & 0x01) != 0; }
  std::array<uint8_t, 3> Dac(uint8_t Entry) const { return Dac_[Entry]; }
  uint8_t PixelMask() const { return PixelMask_; }
  bool ExtendedUnlocked() const { return Crtc_[0x80] == kUnlockKey; }
  // Packed-pixel memory path of the extended modes (CRA0 bits 6:4).
  bool PackedPixels() const { return (Crtc_[0xA0] & 0x70) == 0x70; }
  // 12-bit banks seen through the window: nibbles from CRA5, 0x3CB and 0x3CD, low half for
  // writes, high half for reads.
  uint32_t WriteBank() const;
  uint32_t ReadBank() const;
  const std::vector<uint8_t>& Vram() const { return VramBytes(); }
  // Byte Offset of Plane in the standard modes' planar organisation.
  uint8_t PlaneByte(unsigned Plane, uint32_t Offset) const;
  uint32_t Internal(uint32_t Address) const { return Memory_.Peek(Address); }
  const DisplayMemory& Memory() const { return Memory_; }

  // CPU traffic the controller saw (legacy window accesses are counted by their mapping).
  struct Counters {
    uint64_t PortWrites = 0, PortReads = 0, WindowWrites = 0, WindowReads = 0;
    uint64_t BankRegisterWrites = 0;
  } Count;

private:
  uint8_t CrtcRead(uint8_t Index) const;
  void CrtcWrite(uint8_t Index, uint8_t Value);
  void AttrWrite(uint8_t Value);
  uint8_t DacRead();
  void DacWrite(uint8_t Value);
  // Offset into the window (bank applied) of a legacy Address, for the bank given.
  uint32_t WindowOffset(uint64_t Address, uint32_t Bank) const;
  // Video memory, zeroed on first use: a boot that never touches it (most boots of a fuzz
  // campaign) does not pay for the megabytes.
  std::vector<uint8_t>& VramBytes() const;
  uint8_t& VramByte(uint64_t Offset);
  void PlanarWrite(uint32_t Offset, uint8_t Value);
  uint8_t PlanarRead(uint32_t Offset);
  uint32_t WindowData(uint32_t Offset, uint8_t Width);
  void WindowDataWrite(uint32_t Offset, uint8_t Width, uint32_t Value);

  DisplayOptions Options_;
  mutable std::vector<uint8_t> Vram_; // see VramBytes
  uint8_t Misc_ = 0x67, VgaEnable_ = 1, FeatureControl_ = 0;
  uint8_t SeqIndex_ = 0, CrtcIndex_ = 0, GcIndex_ = 0, AttrIndex_ = 0;
  bool AttrData_ = false; // the attribute flip-flop: next write to 0x3C0 is data
  std::array<uint8_t, 256> Seq_{}, Crtc_{}, Gc_{};
  std::array<uint8_t, 32> Attr_{};
  std::array<std::array<uint8_t, 3>, 256> Dac_{};
  uint8_t DacWriteIndex_ = 0, DacReadIndex_ = 0, DacComponent_ = 0, PixelMask_ = 0xFF;
  bool DacReading_ = false;
  std::array<uint8_t, 3> DacPending_{};
  uint8_t Bank3Cb_ = 0, Bank3Cd_ = 0;
  std::array<uint8_t, 4> Latch_{};
  bool Retrace_ = false;
  // Register BAR: the window page (0xF004), its enable (0xF000) and the rest of the BAR.
  uint32_t WindowPage_ = 0, WindowEnable_ = 0;
  std::map<uint32_t, uint32_t> BarRegisters_;
  DisplayMemory Memory_;
  Clock* Clock_;
};

} // namespace sim
