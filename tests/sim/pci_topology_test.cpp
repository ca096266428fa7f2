// The simulated PCI topology: bus numbers as enumeration assigns them, BARs that size and
// decode like hardware, and boards that describe an impossible topology.
#include <gtest/gtest.h>

#include "sim/pci/pci_topology.h"

using nlohmann::json;

namespace {

struct Built {
  explicit Built(const json& Ports) : T(sim::BuildPciTopology({{"ports", Ports}}, M)) {}
  uint32_t Config(unsigned Bus, unsigned Dev, unsigned Fn, uint16_t Reg, uint8_t Width = 4) {
    return M.PciRead(static_cast<uint8_t>(Bus), static_cast<uint8_t>(Dev), static_cast<uint8_t>(Fn),
                     Reg, Width);
  }
  void SetConfig(unsigned Bus, unsigned Dev, unsigned Fn, uint16_t Reg, uint8_t Width,
                 uint32_t Value) {
    M.PciWrite(static_cast<uint8_t>(Bus), static_cast<uint8_t>(Dev), static_cast<uint8_t>(Fn), Reg,
               Width, Value);
  }
  sim::Clock C;
  sim::Log L{C};
  sim::Machine M{C, L};
  sim::PciTopology T;
};

TEST(PciTopology, BusNumbersDepthFirst) {
  const json Switch = {
      {"functions",
       {{{"id", "10b5:8747"},
         {"behind",
          {{{"device", 8}, {"functions", {{{"id", "10b5:8747"}, {"behind", json::array()}}}}},
           {{"device", 9},
            {"functions",
             {{{"id", "10b5:8747"},
               {"behind", {{{"functions", {{{"id", "8086:1533"}}}}}}}}}}}}}}}}};
  Built B(json::array({
      {{"at", "00:03.0"}, {"slot", 3}, {"card", Switch}},
      {{"at", "00:01.0"}, {"slot", 1}},
      {{"at", "00:01.2"}, {"slot", 2}, {"secondary", 0xFF}},
      {{"at", "80:02.0"}, {"slot", 5}, {"card", {{"functions", {{{"id", "8086:1572"}}}}}}},
  }));
  // Secondary and subordinate of each bridge, walked in device order per root bus.
  EXPECT_EQ(B.Config(0x00, 1, 0, 0x19, 2), 0x0101u);
  EXPECT_EQ(B.Config(0x00, 1, 2, 0x19, 2), 0xFFFFu);
  EXPECT_EQ(B.Config(0x00, 3, 0, 0x19, 2), 0x0502u); // 02 upstream, 03 internal, 04 and 05 below
  EXPECT_EQ(B.Config(0x02, 0, 0, 0x19, 2), 0x0503u);
  EXPECT_EQ(B.Config(0x03, 8, 0, 0x19, 2), 0x0404u);
  EXPECT_EQ(B.Config(0x03, 9, 0, 0x19, 2), 0x0505u);
  EXPECT_EQ(B.Config(0x05, 0, 0, 0x00), 0x15338086u);
  EXPECT_EQ(B.Config(0x80, 2, 0, 0x19, 2), 0x8181u);
  // Both functions of 00:01 mark the device multi-function; the switch's ports are bridges.
  EXPECT_EQ(B.Config(0x00, 1, 0, 0x0E, 1), 0x81u);
  EXPECT_EQ(B.Config(0x03, 9, 0, 0x0E, 1), 0x01u);
  // Nothing answers where nothing was placed.
  EXPECT_EQ(B.Config(0x05, 0, 1, 0x00), 0xFFFFFFFFu);
  // The processor root ports carry their PCI Express capability at 0x90 in the list.
  EXPECT_EQ(B.Config(0x00, 1, 0, 0x34, 1), 0x40u);
  EXPECT_EQ(B.Config(0x00, 1, 0, 0x60 + 1, 1), 0x90u);
  EXPECT_EQ(B.Config(0x00, 1, 0, 0x90, 1), 0x10u);
  EXPECT_EQ(B.Config(0x00, 1, 0, 0xA4), 1u << 19);
}

TEST(PciTopology, BarsSizeAndDecodeLikeHardware) {
  const json Nic = {
      {"id", "8086:1572"},
      {"subsystem", "8086:0004"},
      {"bar0",
       {{"size", "8M"}, {"64bit", true}, {"prefetchable", true}, {"base", "0x380000800000"}}},
      {"mac", "3c:fd:fe:a4:71:e0"}};
  Built B(json::array({{{"at", "00:01.0"}, {"slot", 1}, {"card", {{"functions", {Nic}}}}}}));
  const uint64_t Sal = 0x380000800000ULL + 0x1E2120;
  EXPECT_EQ(B.Config(1, 0, 0, 0x10), 0x0080000Cu);
  EXPECT_EQ(B.Config(1, 0, 0, 0x14), 0x3800u);
  // Memory space is off after enumeration: nothing decodes, the read is all ones.
  EXPECT_EQ(B.M.MmioRead(Sal, 4), 0xFFFFFFFFu);
  B.SetConfig(1, 0, 0, 0x04, 1, 0x02);
  EXPECT_EQ(B.M.MmioRead(Sal, 4), 0xA4FEFD3Cu);
  EXPECT_EQ(B.M.MmioRead(Sal + 0x20, 4), 0x8000E071u); // address-valid bit and bytes 4, 5
  // Sizing: the low bits stay clear, the flags stay; restoring brings the decode back.
  B.SetConfig(1, 0, 0, 0x10, 4, 0xFFFFFFFF);
  B.SetConfig(1, 0, 0, 0x14, 4, 0xFFFFFFFF);
  EXPECT_EQ(B.Config(1, 0, 0, 0x10), 0xFF80000Cu);
  EXPECT_EQ(B.Config(1, 0, 0, 0x14), 0xFFFFFFFFu);
  EXPECT_EQ(B.M.MmioRead(Sal, 4), 0xFFFFFFFFu);
  B.SetConfig(1, 0, 0, 0x10, 4, 0x0080000C);
  B.SetConfig(1, 0, 0, 0x14, 4, 0x3800);
  EXPECT_EQ(B.M.MmioRead(Sal, 4), 0xA4FEFD3Cu);
}

TEST(PciTopology, ImpossibleBoardsAreRefused) {
  const json Card = {{"functions", {{{"id", "8086:10fb"}, {"bar0", {{"size", "512K"}}}}}}};
  struct Case {
    json Ports;
    std::string Says;
  } Cases[] = {
      {json::array({{{"at", "00:1f"}}}), "not a PCI location"},
      {json::array({{{"at", "05:01.0"}}}), "root ports sit on bus 0x00 or 0x80"},
      {json::array({{{"at", "00:01.0"}, {"slot", 9000}}}), "slot number above 8191"},
      {json::array(
           {{{"at", "00:01.0"},
             {"card",
              {{"functions",
                {{{"id", "8086:10fb"}, {"bar0", {{"size", "512K"}, {"base", "0x90001000"}}}}}}}}}}),
       "not aligned"},
      {json::array(
           {{{"at", "00:01.0"},
             {"card",
              {{"functions",
                {{{"id", "8086:10fb"},
                  {"count", 2},
                  {"bar0", {{"size", "512K"}, {"base", "0x90000000"}}}},
                 {{"id", "8086:10fb"}, {"bar0", {{"size", "4K"}, {"base", "0x90010000"}}}}}}}}}}),
       "overlaps"},
      {json::array(
           {{{"at", "00:01.0"},
             {"card", {{"functions", {{{"id", "1000:0097"}, {"mac", "00:11:22:33:44:55"}}}}}}}}),
       "no receive-address registers"},
      {json::array({{{"at", "00:01.0"}, {"card", Card}}, {{"at", "00:01.0"}}}), "two functions"},
  };
  for (const auto& C : Cases) {
    sim::Clock Clk;
    sim::Log L(Clk);
    sim::Machine M(Clk, L);
    try {
      sim::BuildPciTopology({{"ports", C.Ports}}, M);
      ADD_FAILURE() << "accepted: " << C.Ports.dump();
    } catch (const std::runtime_error& E) {
      EXPECT_NE(std::string(E.what()).find(C.Says), std::string::npos) << E.what();
    }
  }
}

} // namespace
