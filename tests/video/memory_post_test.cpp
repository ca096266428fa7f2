// The video memory POST against the display controller's memory model, whose windows are known:
// calibration lands inside them (at the centre where the algorithm centres), the size probe finds
// the chip's size, every bound ends the POST, and random legal boards either calibrate or give up
// at a named bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "sim/board/board.h"
#include "tests/video/post_rig.h"

using nlohmann::json;
using video_test::PostRig;

namespace {

json Board(const std::string& Name) {
  return sim::Board::Load(VYR_SOURCE_DIR "/boards/video/" + Name + ".json").Raw["video"];
}

// Checks that what the POST left passes on the model, and centres the read delays where the
// sweep centres them: (lo + hi + 1) / 2 of each lane's window.
void ExpectCalibrated(const PostRig& R, const std::string& What) {
  ASSERT_EQ(R.Params.GaveUp, kPostRunning)
      << What << ": gave up at " << PostBoundName(R.Params.GaveUp);
  EXPECT_TRUE(R.Memory().TimingPasses()) << What << ": " << R.Memory().Why();
  EXPECT_NE(R.Memory().Crd0() & 0x40, 0) << What;
  EXPECT_TRUE(R.Memory().Works()) << What;
  if (R.Context.Revision < 0x20) {
    return;
  }
  EXPECT_EQ(R.Mc(0x04) & 3, R.Memory().ExpectedSizeCode() & 3) << What;
  EXPECT_EQ(R.Params.SizeCode, R.Memory().ExpectedSizeCode()) << What;
  for (unsigned Lane = 0; Lane < 2; Lane++) {
    const sim::TapWindow W = R.Memory().LaneWindow(Lane);
    EXPECT_EQ(static_cast<int>((R.Mc(0x68) >> (16 + 8 * Lane)) & 0xFF), (W.Lo + W.Hi + 1) / 2)
        << What << ": lane " << Lane << " window " << W.Lo << ".." << W.Hi;
  }
}

TEST(MemoryPost, VariantBoardsCalibrateInsideTheModelsWindows) {
  struct Case {
    const char* Board;
    UINT32 Retry;
    int DllCentre; // MC68 bits 7:0 the DLL sweep settles on; -1: not checked
  } Cases[] = {
      {"post-ddr3-256m", 1, (24 + 60) / 2},
      {"post-ddr3-512m-rev20", 1, (80 + 88 + 5) / 2}, // wraps: 80..87, then 88..93
      {"post-ddr3-128m-exact", 1, 36},                // the third exact reading
      {"post-ddr2-64m", 1, (24 + 60) / 2},
      {"post-ddr2-256m", 1, (24 + 60) / 2},
      {"post-slow-system-control", 0, (24 + 60) / 2},
      {"post-narrow-windows", 1, (24 + 60) / 2},
      {"post-older-calibrated", 0, -1},
      {"post-oldest", 0, -1},
  };
  for (const Case& C : Cases) {
    PostRig R(Board(C.Board));
    R.Post();
    ExpectCalibrated(R, C.Board);
    EXPECT_EQ(R.Params.Retry, C.Retry) << C.Board;
    if (C.DllCentre >= 0) {
      EXPECT_EQ(static_cast<int>(R.Mc(0x68) & 0xFF), C.DllCentre) << C.Board;
    }
  }
}

TEST(MemoryPost, OlderGenerationCalibratesOnlyWhenMc120AsksForIt) {
  PostRig Calibrated(Board("post-older-calibrated"));
  Calibrated.Post();
  ExpectCalibrated(Calibrated, "MC120 0x5061");
  // Seven sixteenths into the window 26..61.
  EXPECT_EQ(Calibrated.Mc(0x68), (26 + ((35 * 7) >> 4)) * 0x01010101U);
  EXPECT_GT(Calibrated.Memory().Count.EngineRuns, 0U);

  json Skipped = Board("post-older-calibrated");
  Skipped["dram"].erase("mc120");
  PostRig R(Skipped);
  R.Post();
  ExpectCalibrated(R, "MC120 0x4A21");
  EXPECT_EQ(R.Mc(0x120), 0x4A21U);
  EXPECT_EQ(R.Memory().Count.EngineRuns, 0U);
}

TEST(MemoryPost, MemoryTheBmcBroughtUpIsNotTouched) {
  for (const char* Revision : {"0x08", "0x1F", "0x30"}) {
    PostRig R(json{{"revision", Revision}});
    R.Post();
    EXPECT_EQ(R.Params.GaveUp, kPostRunning) << Revision;
    EXPECT_EQ(R.Memory().Count.McWrites, 0U) << Revision;
    EXPECT_EQ(R.Memory().Count.EngineRuns, 0U) << Revision;
  }
}

TEST(MemoryPost, Ddr2WhoseFirstProbeAliasesGetsSizeCodeZero) {
  PostRig R(Board("post-ddr2-64m"));
  R.Post();
  ExpectCalibrated(R, "64 MB DDR2");
  EXPECT_EQ(R.Params.SizeCode, 0U);
  EXPECT_EQ(R.Mc(0x04) & 0x23, 0U);
  EXPECT_EQ(R.Mc(0x14) & 0xFF, 0x16U);
}

// The largest DDR3 size has a timing byte of 0 in the table; MC14 keeps the sequence's value.
TEST(MemoryPost, LargestDdr3KeepsItsTiming) {
  PostRig R(Board("post-ddr3-512m-rev20"));
  R.Post();
  EXPECT_EQ(R.Params.SizeCode, 3U);
  EXPECT_EQ(R.Mc(0x14) & 0xFF, 0x3FU);
}

// The memory-controller unlock is polled only when system control answered its key in time.
TEST(MemoryPost, RetryZeroReadsMc00Once) {
  struct Case {
    json Dram;
    UINT32 Retry;
    uint64_t Mc00Reads;
    UINT32 Bound;
  } Cases[] = {
      {{{"faults", {"mc_unlock_stuck"}}, {"sc_answer_after", 0x2000}}, 0, 1, kBoundDllTaps},
      {{{"faults", {"mc_unlock_stuck"}}}, 1, kRegisterPolls, kBoundMcUnlock},
  };
  for (const Case& C : Cases) {
    PostRig R({{"initialised_by_bmc", false}, {"dram", C.Dram}});
    R.Post();
    EXPECT_EQ(R.Params.Retry, C.Retry);
    EXPECT_EQ(R.Memory().Count.Mc00Reads, C.Mc00Reads) << "retry " << C.Retry;
    EXPECT_STREQ(PostBoundName(R.Params.GaveUp), PostBoundName(C.Bound));
  }
}

// Each bound the boards reach ends the POST there, without completion, in bounded time.
TEST(MemoryPost, EveryBoundEndsThePost) {
  struct Case {
    const char* Board;
    UINT32 Bound;
  } Cases[] = {
      {"bound-mc100", kBoundMc100Handshake},
      {"bound-mc-unlock", kBoundMcUnlock},
      {"bound-completion-older", kBoundCompletion},
      {"bound-completion", kBoundCompletion},
      {"bound-phy-done", kBoundPhyDone},
      {"bound-phy-phase", kBoundPhyPhase},
      {"bound-dll-window", kBoundDllWindow},
      {"bound-dll-taps", kBoundDllTaps},
      {"bound-read-window", kBoundReadWindow},
      {"bound-legacy-dll", kBoundLegacyDll},
      {"bound-engine-stuck", kBoundEngineTimeouts},
  };
  for (const Case& C : Cases) {
    PostRig R(Board(C.Board));
    R.Post();
    EXPECT_STREQ(PostBoundName(R.Params.GaveUp), PostBoundName(C.Bound)) << C.Board;
    if (C.Bound != kBoundCompletion) {
      EXPECT_EQ(R.Memory().Crd0() & 0x40, 0) << C.Board << ": completion signalled";
      EXPECT_FALSE(R.Memory().Works()) << C.Board;
    }
    if (C.Bound == kBoundEngineTimeouts) {
      EXPECT_EQ(R.Params.EngineTimeouts, kPostMaxEngineTimeouts);
      EXPECT_EQ(R.Params.EngineRuns, kPostMaxEngineTimeouts);
    }
    EXPECT_LT(R.SimulatedMs, 20000) << C.Board;
  }
}

// ---------------------------------------------------------------------------------------------
// Primitives and sweeps on their own
// ---------------------------------------------------------------------------------------------

TEST(MemoryPrimitives, TimeOutFailsAtOnce) {
  PostRig R({{"initialised_by_bmc", false}, {"dram", {{"faults", {"engine_stuck"}}}}});
  R.OpenForSweeps();
  EXPECT_EQ(LaneTest(&R.Params), 0U);
  EXPECT_EQ(R.Params.EngineRuns, 1U);
  EXPECT_EQ(R.Params.EngineTimeouts, 1U);
  EXPECT_EQ(R.Params.GaveUp, kPostRunning);
}

// With the read delay outside every line's window, each burst reports all lines failing: the
// try says nothing and is repeated, five times, without the single test; then the pattern fails.
TEST(MemoryPrimitives, BitScanIgnoresTriesWhereEveryLineFails) {
  PostRig R(json{{"initialised_by_bmc", false}});
  R.OpenForSweeps();
  WriteMc(&R.Params, 0x68, (R.Mc(0x68) & 0xFFFF) | 70U << 24 | 70U << 16);
  EXPECT_EQ(BitScan(&R.Params), 0U);
  EXPECT_EQ(R.Params.EngineRuns, 5U);

  WriteMc(&R.Params, 0x68, (R.Mc(0x68) & 0xFFFF) | 35U << 24 | 35U << 16);
  EXPECT_EQ(BitScan(&R.Params), 0xFFFFU);
}

// The average lower edge is the sum over good lines divided by 16 even when only 15 are good:
// fifteen lines starting at tap 32 average to 30, so each is trimmed one step down (the high
// lane's fields count from one step below).
TEST(MemoryPrimitives, DqTrimsDivideBySixteen) {
  json Lines = json::array();
  for (int K = 0; K < 16; K++) {
    Lines.push_back(K == 3 ? json{32, 36} : json{32, 60});
  }
  PostRig R({{"initialised_by_bmc", false}, {"dram", {{"line_windows", Lines}}}});
  R.OpenForSweeps();
  R.Params.Retry = 0;
  TuneDqInputDelay(&R.Params);
  EXPECT_EQ(R.Mc(0x80), 0xFFFFFFU & ~(7U << 9)); // line 3 is not good: field 0
  EXPECT_EQ(R.Mc(0x84), 0xDB6DB6U);              // every field 6: two steps below
}

// A DQS setting whose window reaches tap 0 is not measured: the edge's sweep stops after the
// first scan (16 tests), both counts stay 0 and the delay advances by two.
TEST(MemoryPrimitives, DqsSweepStopsWhenTapZeroPasses) {
  PostRig R({{"initialised_by_bmc", false},
             {"dram", {{"lane_windows", {{-40, 50}, {-40, 50}}}, {"dqs", {31, 0}}}}});
  R.OpenForSweeps();
  TuneDqsInputDelay(&R.Params);
  EXPECT_EQ(R.Params.EngineRuns, 16U * 2 * 16);
  EXPECT_EQ(R.Mc(0x18) & 0x9F0000U, 0U); // nothing measured: delay 0, edge 0
}

// A DLL window that contains tap 0 wraps: the sweep skips to tap 16 and runs 16 taps past the
// period; a window that does not never reads those taps.
TEST(MemoryPrimitives, DllSweepRunsPastThePeriodWhenTapZeroIsInside) {
  for (const auto& [Window, Centre] : {std::pair{json{80, 5}, 86}, std::pair{json{24, 60}, 42}}) {
    PostRig R({{"initialised_by_bmc", false}, {"dram", {{"dll_window", Window}}}});
    R.OpenForSweeps();
    FindDllWindow(&R.Params, 0);
    EXPECT_EQ(R.Params.GaveUp, kPostRunning);
    EXPECT_EQ(static_cast<int>(R.Mc(0x68) & 0xFF), Centre) << Window.dump();
  }
}

// ---------------------------------------------------------------------------------------------
// Random legal boards
// ---------------------------------------------------------------------------------------------

json RandomBoard(std::mt19937& Rng) {
  const auto Pick = [&Rng](int Lo, int Hi) { return std::uniform_int_distribution(Lo, Hi)(Rng); };
  static const char* const Revisions[] = {"0x08", "0x10", "0x1F", "0x20", "0x2F", "0x30", "0x31"};
  const std::string Revision = Revisions[Pick(0, 6)];
  json Dram;
  const bool Ddr2 = Pick(0, 2) == 0;
  Dram["type"] = Ddr2 ? "ddr2" : "ddr3";
  static const char* const Sizes[] = {"64M", "128M", "256M", "512M"};
  Dram["size"] = Sizes[Pick(Ddr2 ? 0 : 1, 3)];
  Dram["chip"] = Pick(0, 3);
  const int DllLo = Pick(1, 87), DllWidth = Pick(3, 40);
  Dram["dll_window"] = {DllLo, (DllLo + DllWidth) % 88};
  if (Pick(0, 3) == 0) {
    Dram["dll_exact"] = {DllLo + 1, DllLo + 2};
  }
  Dram["phy_phase"] = {Pick(0, 31), Pick(0, 4)};
  Dram["dqs"] = {Pick(0, 31), Pick(0, 1)};
  // Each lane's window, with lines a few taps apart; the lanes overlap.
  const int Lo0 = Pick(8, 40), Width0 = Pick(8, 34);
  const int Lo1 = Pick(std::max(8, Lo0 - Width0 + 4), Lo0 + Width0 - 4), Width1 = Pick(8, 34);
  json Lines = json::array();
  for (int K = 0; K < 16; K++) {
    const int Lo = (K < 8 ? Lo0 : Lo1) + Pick(0, 3), Width = K < 8 ? Width0 : Width1;
    Lines.push_back({Lo, Lo + Width});
  }
  Dram["line_windows"] = Lines;
  Dram["gate"] = Pick(0, 1) == 0 ? json{Pick(-1, 15), Pick(0, 15)} : json{Pick(0, 15), -1};
  const int LegacyLo = Pick(1, 60);
  Dram["legacy_window"] = {LegacyLo, LegacyLo + Pick(4, 39)};
  if (Pick(0, 1) == 0) {
    Dram["mc120"] = "0x5061";
  }
  if (Pick(0, 4) == 0) {
    Dram["sc_answer_after"] = 0x2000;
  }
  json Video{{"revision", Revision}, {"initialised_by_bmc", false}, {"dram", Dram}};
  if (Revision == "0x1F") {
    Video["internal"] = {{"0x1E6E207C", "0x200"}};
  }
  return Video;
}

TEST(MemoryPost, RandomLegalBoardsCalibrateOrGiveUpAtANamedBound) {
  const char* Count = std::getenv("VYR_DRAM_BOARDS");
  const int Boards = Count != nullptr ? std::atoi(Count) : 20;
  std::mt19937 Rng(20261213);
  int Calibrated = 0;
  for (int N = 0; N < Boards; N++) {
    const json Video = RandomBoard(Rng);
    PostRig R(Video);
    R.Post();
    if (R.Params.GaveUp != kPostRunning) {
      EXPECT_LT(R.Params.GaveUp, static_cast<UINT32>(kPostBoundCount)) << Video.dump();
      EXPECT_FALSE(R.Memory().Works()) << Video.dump();
      continue;
    }
    Calibrated++;
    EXPECT_TRUE(R.Memory().TimingPasses()) << Video.dump() << ": " << R.Memory().Why();
    EXPECT_TRUE(R.Memory().Works()) << Video.dump();
    if (R.Context.Revision >= 0x20) {
      EXPECT_EQ(R.Params.SizeCode, R.Memory().ExpectedSizeCode()) << Video.dump();
    }
    EXPECT_LT(R.SimulatedMs, 20000) << Video.dump();
  }
  EXPECT_GT(Calibrated, Boards / 2) << "most legal boards calibrate";
}

} // namespace
