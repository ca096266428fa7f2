// The ACPI power-management timer behind the LPC bridge's ACPI base: dark until decode is on,
// 24 bits at 3.579545 MHz of simulated time, and a stopped timer as a board fault.
#include <gtest/gtest.h>

#include "sim/video/video_path.h"

using nlohmann::json;

namespace {

struct Lpc {
  explicit Lpc(const json& Acpi = json()) { sim::BuildAcpiTimer(Acpi, M); }
  void EnableAt(uint16_t Base) {
    M.MmioWrite(sim::Machine::kEcamBase + (31 << 15) + 0x40, 2, Base);
    M.MmioWrite(sim::Machine::kEcamBase + (31 << 15) + 0x44, 1, 0x80);
  }
  sim::Clock C;
  sim::Log L{C};
  sim::Machine M{C, L};
};

TEST(AcpiTimer, CountsSimulatedTimeOnceDecoded) {
  Lpc T;
  EXPECT_EQ(T.M.IoRead(0x408, 4), 0xFFFFFFFFu) << "ACPI decode off";
  T.EnableAt(0x400);
  EXPECT_EQ(T.M.MmioRead(sim::Machine::kEcamBase + (31 << 15) + 0x40, 2), 0x401u);
  const uint32_t First = T.M.IoRead(0x408, 4);
  T.C.AdvanceMicroseconds(1000);
  const uint32_t Later = T.M.IoRead(0x408, 4);
  // 1 ms of simulated time is 3579.5 ticks, plus the microsecond each read takes.
  EXPECT_NEAR(static_cast<double>(Later - First), 3583, 2);
  EXPECT_EQ(T.M.IoRead(0x488, 4), 0xFFFFFFFFu) << "only base + 8";
  T.EnableAt(0x480);
  EXPECT_NE(T.M.IoRead(0x488, 4), 0xFFFFFFFFu);
}

TEST(AcpiTimer, TwentyFourBitsWrapAround) {
  struct Case {
    uint64_t Ns;
    uint32_t Ticks;
  } Cases[] = {
      {0, 0},
      {1000, 3}, // 3.58 ticks a microsecond
      {1000000000ULL, 3579545},
      {4000000000ULL, 14318180},
      {5000000000ULL, 17897725 - 16777216},                 // past 2^24
      {36000000000000ULL, (36000ULL * 3579545) & 0xFFFFFF}, // ten hours: no overflow
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(sim::AcpiTimerValue(C.Ns), C.Ticks) << C.Ns;
    EXPECT_LE(sim::AcpiTimerValue(C.Ns), 0xFFFFFFu);
  }
}

TEST(AcpiTimer, StoppedTimerReadsTheSameValue) {
  Lpc T(json{{"enabled", true}, {"base", "0x400"}, {"timer_stopped", true}});
  const uint32_t First = T.M.IoRead(0x408, 4);
  T.C.AdvanceMicroseconds(5000);
  EXPECT_EQ(T.M.IoRead(0x408, 4), First);
  EXPECT_THROW(Lpc(json{{"base", "0x410"}}), std::runtime_error);
}

} // namespace
