// A machine with the display path and the ACPI timer, and the accesses firmware makes to them.
#pragma once

#include "sim/video/video_path.h"

namespace video_test {

using nlohmann::json;

// Construction order matters. C, L and M are declared in that order so the log and machine are
// built over the clock before the body runs. The ACPI timer is then attached, and the video path
// last; P keeps what BuildVideoPath returned for D().
struct Rig {
  explicit Rig(const json& Video = json::object(), const json& Acpi = json()) {
    sim::BuildAcpiTimer(Acpi, M);
    P = sim::BuildVideoPath(Video, M);
  }
  static uint64_t Ecam(unsigned Bus, unsigned Dev, unsigned Fn, unsigned Reg) {
    // Enhanced configuration address: bus from bit 20, device from bit 15, function from bit 12,
    // then the register. For example, bus 0x31, device 0, function 0, register 0x10 is kEcamBase +
    // 0x3100010.
    return sim::Machine::kEcamBase + (Bus << 20 | Dev << 15 | Fn << 12 | Reg);
  }
  uint32_t Cfg(unsigned Bus, unsigned Dev, unsigned Fn, unsigned Reg, uint8_t Width = 4) {
    return static_cast<uint32_t>(M.MmioRead(Ecam(Bus, Dev, Fn, Reg), Width));
  }
  void SetCfg(unsigned Bus, unsigned Dev, unsigned Fn, unsigned Reg, uint8_t Width, uint32_t V) {
    M.MmioWrite(Ecam(Bus, Dev, Fn, Reg), Width, V);
  }
  // The same register through ports 0xCF8/0xCFC.
  uint32_t PortCfg(unsigned Bus, unsigned Dev, unsigned Fn, unsigned Reg) {
    // Bit 31 enables the cycle, then bus from bit 16, device from bit 11, function from bit 8 and
    // the register. Bus 0x30, device 0, register 0x04 gives 0x80300004.
    M.IoWrite(0xCF8, 4, 0x80000000U | Bus << 16 | Dev << 11 | Fn << 8 | Reg);
    return M.IoRead(0xCFC, 4);
  }
  // Primary, secondary and subordinate bus numbers at 0x18 to 0x1A: the root port at 0:1C.2 spans
  // buses 0x30 to 0x31, and the bridge at 0x30:0.0 spans 0x31 only. That puts the controller on
  // bus 0x31. The root port is numbered before the bridge behind it.
  void NumberBuses() {
    SetCfg(0, 0x1C, 2, 0x18, 1, 0x00);
    SetCfg(0, 0x1C, 2, 0x19, 1, 0x30);
    SetCfg(0, 0x1C, 2, 0x1A, 1, 0x31);
    SetCfg(0x30, 0, 0, 0x18, 1, 0x30);
    SetCfg(0x30, 0, 0, 0x19, 1, 0x31);
    SetCfg(0x30, 0, 0, 0x1A, 1, 0x31);
  }
  // Buses numbered, BARs at 0x90000000 (frame buffer), 0x91000000 (registers) and 0x6000, the
  // bridges' memory windows over both, VGA forwarding and every Command enable on.
  void OpenPath() {
    NumberBuses();
    SetCfg(0x31, 0, 0, 0x10, 4, 0x90000000);
    SetCfg(0x31, 0, 0, 0x14, 4, 0x91000000);
    SetCfg(0x31, 0, 0, 0x18, 4, 0x6000);
    for (unsigned Bus : {0x00u, 0x30u}) {
      const unsigned Dev = Bus == 0 ? 0x1C : 0, Fn = Bus == 0 ? 2 : 0;
      // Memory base and limit hold address bits 31:20 in their upper twelve bits, so 0x9000 and
      // 0x9100 open 0x90000000 up to the end of the 0x91000000 megabyte, covering both memory
      // BARs.
      SetCfg(Bus, Dev, Fn, 0x20, 2, 0x9000);
      SetCfg(Bus, Dev, Fn, 0x22, 2, 0x9100);
      // Bridge Control bits 3 and 4: VGA enable and 16-bit VGA decode, so the legacy ports and
      // window pass through.
      SetCfg(Bus, Dev, Fn, 0x3E, 2, 0x18);
      // Command 0x07: I/O space, memory space and bus master.
      SetCfg(Bus, Dev, Fn, 0x04, 2, 0x07);
    }
    // The controller's own decode is switched on after every bridge in front of it is open.
    SetCfg(0x31, 0, 0, 0x04, 2, 0x07);
  }
  void Out(uint16_t Port, uint8_t V) { M.IoWrite(Port, 1, V); }
  uint8_t In(uint16_t Port) { return static_cast<uint8_t>(M.IoRead(Port, 1)); }
  // Index then data, with the data port one above the index: 0x3C4/0x3C5, 0x3CE/0x3CF,
  // 0x3D4/0x3D5.
  void Reg(uint16_t IndexPort, uint8_t Index, uint8_t V) {
    Out(IndexPort, Index);
    Out(static_cast<uint16_t>(IndexPort + 1), V);
  }
  uint8_t RegIn(uint16_t IndexPort, uint8_t Index) {
    Out(IndexPort, Index);
    return In(static_cast<uint16_t>(IndexPort + 1));
  }
  void Crtc(uint8_t Index, uint8_t V) { Reg(0x3D4, Index, V); }
  // The bank number is split into three nibbles, each repeated in both halves of its register by
  // multiplying by 0x11. Bank 0x123 gives CRA5 = 0x11, 0x3CB = 0x22 and 0x3CD = 0x33.
  void SetBank(uint32_t Bank) {
    Crtc(0xA5, static_cast<uint8_t>(((Bank >> 8) & 0xF) * 0x11));
    Out(0x3CB, static_cast<uint8_t>(((Bank >> 4) & 0xF) * 0x11));
    Out(0x3CD, static_cast<uint8_t>((Bank & 0xF) * 0x11));
  }
  // Dereferences P.Display, so it needs a rig whose video path produced a controller.
  const sim::DisplayController& D() const { return *P.Display; }

  sim::Clock C;
  sim::Log L{C};
  sim::Machine M{C, L};
  sim::VideoPath P;
};

} // namespace video_test
