// The display path and controller model driven the way firmware drives hardware: configuration
// cycles, port and memory accesses on the machine. Routing and decoding follow the registers, so
// a step left out shows up as a device or window that does not answer.
#include <gtest/gtest.h>

#include "tests/video/video_rig.h"

using nlohmann::json;
using video_test::Rig;

namespace {

TEST(VideoPath, ConfigurationReachesEachStepOnlyOnceTheBusesAreNumbered) {
  Rig R;
  EXPECT_EQ(R.Cfg(0, 0x1C, 2, 0x00), 0x8D148086u);
  EXPECT_EQ(R.Cfg(0, 0x1C, 2, 0x0E, 1), 0x81u); // multi-function root port
  EXPECT_EQ(R.Cfg(0x30, 0, 0, 0x00), 0xFFFFFFFFu);
  EXPECT_EQ(R.PortCfg(0x31, 0, 0, 0x00), 0xFFFFFFFFu);

  // The bridge answers once the root port's secondary bus names it; the controller needs the
  // bridge's secondary bus too.
  R.SetCfg(0, 0x1C, 2, 0x19, 1, 0x30);
  R.SetCfg(0, 0x1C, 2, 0x1A, 1, 0x31);
  EXPECT_EQ(R.Cfg(0x30, 0, 0, 0x00), 0x11501A03u);
  EXPECT_EQ(R.Cfg(0x30, 0, 0, 0x0E, 1), 0x01u);
  EXPECT_EQ(R.Cfg(0x31, 0, 0, 0x00), 0xFFFFFFFFu);
  R.NumberBuses();
  EXPECT_EQ(R.PortCfg(0x31, 0, 0, 0x00), 0x20001A03u);
  EXPECT_EQ(R.Cfg(0x31, 0, 0, 0x00), 0x20001A03u);
  EXPECT_EQ(R.PortCfg(0x31, 0, 0, 0x08), 0x03000030u); // VGA class, revision 0x30

  // A subordinate bus below the controller's bus cuts it off again.
  R.SetCfg(0, 0x1C, 2, 0x1A, 1, 0x30);
  EXPECT_EQ(R.Cfg(0x31, 0, 0, 0x00), 0xFFFFFFFFu);
}

TEST(VideoPath, BarsSizeLikeThePart) {
  struct Case {
    const char* Memory;
    uint32_t Bar0;
  } Cases[] = {{"8M", 0xFF800008}, {"16M", 0xFF000008}, {"32M", 0xFE000008}, {"64M", 0xFC000008}};
  for (const Case& C : Cases) {
    Rig R(json{{"memory", C.Memory}, {"revision", "0x20"}});
    R.NumberBuses();
    for (unsigned Reg = 0x10; Reg <= 0x24; Reg += 4) {
      R.SetCfg(0x31, 0, 0, Reg, 4, 0xFFFFFFFF);
    }
    EXPECT_EQ(R.Cfg(0x31, 0, 0, 0x10), C.Bar0) << C.Memory;
    EXPECT_EQ(R.Cfg(0x31, 0, 0, 0x14), 0xFFFE0000u) << "128 KB register BAR";
    EXPECT_EQ(R.Cfg(0x31, 0, 0, 0x18), 0x0000FF81u) << "128-byte I/O BAR";
    EXPECT_EQ(R.Cfg(0x31, 0, 0, 0x1C), 0u) << "absent";
    EXPECT_EQ(R.Cfg(0x31, 0, 0, 0x08, 1), 0x20u);
  }
  EXPECT_THROW(Rig(json{{"memory", "12M"}}), std::runtime_error);
}

TEST(VideoPath, VgaDecodeNeedsEveryBridgeAndTheController) {
  // Each of these left out keeps the legacy ports and window dark.
  struct Case {
    const char* Missing;
    unsigned Bus, Dev, Fn, Reg, Value;
  } Cases[] = {
      {"root port VGA enable", 0x00, 0x1C, 2, 0x3E, 0x10},
      {"bridge VGA enable", 0x30, 0, 0, 0x3E, 0x10},
      {"bridge I/O and memory space", 0x30, 0, 0, 0x04, 0x04},
      {"controller I/O and memory space", 0x31, 0, 0, 0x04, 0x04},
  };
  for (const Case& C : Cases) {
    Rig R;
    R.OpenPath();
    R.Reg(0x3C4, 0x02, 0x0F);
    ASSERT_EQ(R.RegIn(0x3C4, 0x02), 0x0F);
    R.SetCfg(C.Bus, C.Dev, C.Fn, C.Reg, 2, C.Value);
    EXPECT_EQ(R.In(0x3C5), 0xFF) << C.Missing;
    EXPECT_EQ(R.M.MmioRead(0xA0000, 1), 0u) << C.Missing << ": plain memory, not the controller";
  }
  // Port 0x3C3 clear: only 0x3C3 itself answers.
  Rig R(json{{"vga_enabled", false}});
  R.OpenPath();
  EXPECT_EQ(R.In(0x3C3), 0x00);
  EXPECT_EQ(R.RegIn(0x3C4, 0x00), 0xFF);
  R.Out(0x3C3, 0x01);
  R.Out(0x3C2, 0xE3);
  EXPECT_EQ(R.RegIn(0x3C4, 0x00), 0x03);
}

TEST(VideoPath, RegisterWindowThroughTheBridgeWindows) {
  Rig R(json{{"internal", {{"0x1E6E207C", "0x200"}}}});
  R.OpenPath();
  const uint64_t Regs = 0x91000000;
  R.M.MmioWrite(Regs + 0xF004, 4, 0x1E6E0000);
  EXPECT_EQ(R.M.MmioRead(Regs + 0x1207C, 4), 0u) << "window closed";
  R.M.MmioWrite(Regs + 0xF000, 4, 1);
  EXPECT_EQ(R.M.MmioRead(Regs + 0x1207C, 4), 0x200u);
  // System control takes writes only after its key.
  R.M.MmioWrite(Regs + 0x12004, 4, 0x1234);
  EXPECT_EQ(R.D().Internal(0x1E6E2004), 0u);
  R.M.MmioWrite(Regs + 0x12000, 4, sim::DisplayMemory::kScKey);
  EXPECT_EQ(R.M.MmioRead(Regs + 0x12000, 4), 1u);
  R.M.MmioWrite(Regs + 0x12004, 4, 0x1234);
  EXPECT_EQ(R.D().Internal(0x1E6E2004), 0x1234u);
  // The bridges forward only their memory window: a BAR outside it is out of reach.
  R.SetCfg(0x31, 0, 0, 0x14, 4, 0x92000000);
  EXPECT_EQ(R.M.MmioRead(0x92000000 + 0x12004, 4), 0u);
  EXPECT_EQ(R.D().Internal(0x1E6E2004), 0x1234u);
  // The frame buffer BAR shows video memory.
  R.M.MmioWrite(0x90000010, 4, 0xA5A5A5A5);
  EXPECT_EQ(R.D().Vram()[0x10], 0xA5);
}

TEST(VideoController, AttributeFlipFlopAndDac) {
  Rig R;
  R.OpenPath();
  R.In(0x3DA);
  R.Out(0x3C0, 0x10);
  R.Out(0x3C0, 0x41);
  EXPECT_EQ(R.D().Attr(0x10), 0x41);
  R.Out(0x3C0, 0x02); // the flip-flop is back at index: this selects AR02
  R.In(0x3DA);        // reset: the next write is an index again
  R.Out(0x3C0, 0x03);
  R.Out(0x3C0, 0x3F);
  EXPECT_EQ(R.D().Attr(0x02), 0x00);
  EXPECT_EQ(R.D().Attr(0x03), 0x3F);
  EXPECT_EQ(R.D().AttrIndex() & 0x20, 0) << "palette still with the CPU";
  R.Out(0x3C0, 0x20);
  EXPECT_EQ(R.D().AttrIndex(), 0x20);

  // Three writes per entry, the index moving on by itself; values are 6 bits.
  R.Out(0x3C8, 14);
  for (uint8_t V : {1, 2, 3, 0xFF, 5, 6}) {
    R.Out(0x3C9, V);
  }
  EXPECT_EQ(R.D().Dac(14), (std::array<uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(R.D().Dac(15), (std::array<uint8_t, 3>{0x3F, 5, 6}));
  R.Out(0x3C7, 15);
  EXPECT_EQ(R.In(0x3C9), 0x3F);
}

TEST(VideoController, ExtendedRegistersStayShutUntilUnlocked) {
  Rig R;
  R.OpenPath();
  R.Crtc(0xA0, 0x7F);
  EXPECT_EQ(R.RegIn(0x3D4, 0xA0), 0x00);
  EXPECT_EQ(R.RegIn(0x3D4, 0xD0), 0x00) << "locked";
  R.Crtc(0x80, 0x5B);
  R.Crtc(0xA0, 0x7F);
  EXPECT_EQ(R.RegIn(0x3D4, 0xA0), 0x7F);
  EXPECT_EQ(R.RegIn(0x3D4, 0xD0), 0xC0) << "BMC firmware initialised the memory, complete";
  EXPECT_EQ(R.RegIn(0x3D4, 0xAA) & 3, 1) << "16 MB strap";
  // CR11 bit 7 protects CR00..CR07.
  R.Crtc(0x11, 0x80);
  R.Crtc(0x01, 0x63);
  EXPECT_EQ(R.D().Crtc(0x01), 0x00);
  R.Crtc(0x11, 0x00);
  R.Crtc(0x01, 0x63);
  EXPECT_EQ(R.D().Crtc(0x01), 0x63);
  // Status bits of input status 1 alternate, so a wait on them ends.
  EXPECT_NE(R.In(0x3DA) & 0x08, R.In(0x3DA) & 0x08);
}

TEST(VideoController, BanksMapTheWindowOntoVideoMemory) {
  Rig R(json{{"memory", "64M"}});
  R.OpenPath();
  R.Crtc(0x80, 0x5B);
  R.Crtc(0xA0, 0x7F);       // packed pixels
  R.Reg(0x3CE, 0x06, 0x05); // 64 KB at 0xA0000
  for (uint32_t Bank : {0u, 1u, 13u, 29u, 0x10Fu, 0x3FFu}) {
    R.SetBank(Bank);
    EXPECT_EQ(R.D().WriteBank(), Bank);
    EXPECT_EQ(R.D().ReadBank(), Bank);
    R.M.MmioWrite(0xA0000 + 0x1234, 4, 0x11223344 + Bank);
    EXPECT_EQ(R.D().Vram()[Bank * 0x10000 + 0x1234], static_cast<uint8_t>(0x44 + Bank));
    EXPECT_EQ(R.M.MmioRead(0xAFFFF, 1), 0u);
  }
  // Reads follow the high nibbles, writes the low ones.
  R.Crtc(0xA5, 0x00);
  R.Out(0x3CB, 0x00);
  R.Out(0x3CD, 0xD0);
  EXPECT_EQ(R.D().ReadBank(), 13u);
  EXPECT_EQ(R.D().WriteBank(), 0u);
  EXPECT_EQ(R.M.MmioRead(0xA1234, 1), 0x44u + 13);
  R.M.MmioWrite(0xA1234, 1, 0x99);
  EXPECT_EQ(R.D().Vram()[0x1234], 0x99);
  EXPECT_EQ(R.D().Vram()[13 * 0x10000 + 0x1234], 0x44 + 13);
  // With the 64 KB map, 0xB0000 is not the controller's.
  R.M.MmioWrite(0xB0000, 1, 0x77);
  EXPECT_EQ(R.D().Vram()[0x10000], 0);
}

// The memory side: the memory controller takes writes only after its key, the DRAM aliases
// beyond the chip's size, and CRD0 shows the scratch register; video memory keeps writes only
// once the memory works.
TEST(VideoMemory, KeysAliasingAndCompletion) {
  sim::Clock C;
  sim::DisplayMemory Memory(
      sim::DisplayMemoryOptionsFromJson(
          json{{"initialised_by_bmc", false}, {"dram", {{"size", "128M"}}}}, 0x30),
      &C);
  const uint32_t Mc04 = sim::DisplayMemory::kMcBase + 4;
  Memory.Write(Mc04, 0x531);
  EXPECT_EQ(Memory.Read(Mc04), 0u) << "locked";
  Memory.Write(sim::DisplayMemory::kMcBase, sim::DisplayMemory::kMcKey);
  EXPECT_EQ(Memory.Read(sim::DisplayMemory::kMcBase), 1u);
  Memory.Write(Mc04, 0x531);
  EXPECT_EQ(Memory.Read(Mc04), 0x531u);

  Memory.Write(0x40100000, 1);
  Memory.Write(0x48100000, 2); // 128 MB further: the same cell
  EXPECT_EQ(Memory.Read(0x40100000), 2u);
  Memory.Write(0x44100000, 3); // 64 MB further: another cell
  EXPECT_EQ(Memory.Read(0x40100000), 2u);

  EXPECT_EQ(Memory.Crd0(), 0);
  EXPECT_FALSE(Memory.Works());
  Memory.Write(sim::DisplayMemory::kScBase + 0x40, 0xC0); // the scratch register needs no key
  EXPECT_EQ(Memory.Crd0(), 0xC0);
  EXPECT_FALSE(Memory.Works()) << "complete, but the delays were never calibrated: "
                               << Memory.Why();
}

} // namespace
