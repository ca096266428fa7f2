// Delay-line calibration of the display controller's DRAM interface: the test-engine primitives,
// the scans that run them over the data patterns, and the sweeps that find passing windows and
// program their centres.
//
// The test engine runs on MC70 (control and status), MC74 (length), MC7C (pattern) and reports
// failing data lines in MC78. Read delays are 8-bit taps in MC68 bytes 2 (low byte lane) and 3
// (high byte lane); most sweeps step them from 0 to 75.
//
// Every sweep checks GaveUp: once a bound has been reached the primitives touch nothing and fail,
// and the sweeps return without programming anything.
#include "common/hw_access.h"
#include "early_video/early_video.h"

namespace {

constexpr UINT32 kTaps = 76; // read-delay taps swept, 0 to 75
constexpr UINT32 kLegacyTaps = 100;
constexpr UINT32 kDqsDelays = 32; // DQS input delays in MC18 bits 20:16
constexpr UINT32 kMinWidth = 10;  // narrowest window a retrying sweep accepts (hi - lo)

constexpr UINT32 kEngineDone = 1U << 12;
constexpr UINT32 kEngineFail = 1U << 13;
constexpr UINT32 kLegacyDone = 1U << 6;
constexpr UINT32 kAllFailing = 0xFFFFFFFFU;

UINT32 Min(UINT32 A, UINT32 B) {
  return A < B ? A : B;
}
UINT32 Max(UINT32 A, UINT32 B) {
  return A > B ? A : B;
}

BOOLEAN GaveUp(const DramParams* Params) {
  return Params->GaveUp != kPostRunning;
}

// Reads MC70 until one of Bits is set. Runs out after more than kEngineMaxReads reads: the test
// then counts as failing, and after kPostMaxEngineTimeouts of them in one POST the engine is
// taken as dead and the POST gives up (kBoundEngineTimeouts) instead of spending billions of
// reads on it.
BOOLEAN PollEngine(DramParams* Params, UINT32 Bits, UINT32* Status) {
  for (UINT32 Reads = 0; Reads <= kEngineMaxReads; Reads++) {
    *Status = ReadMc(Params, 0x70);
    if ((*Status & Bits) != 0) {
      return TRUE;
    }
  }
  if (++Params->EngineTimeouts >= kPostMaxEngineTimeouts) {
    GiveUpPost(Params, kBoundEngineTimeouts);
  }
  return FALSE;
}

VOID StartEngine(DramParams* Params, UINT32 Control) {
  Params->EngineRuns++;
  WriteMc(Params, 0x70, 0);
  WriteMc(Params, 0x70, Control);
}

// Pass/fail test: a failure ends the poll at once and leaves MC70 as it stands.
UINT32 EngineTestPassFail(DramParams* Params, UINT32 Control) {
  if (GaveUp(Params)) {
    return 0;
  }
  StartEngine(Params, Control);
  UINT32 Status = 0;
  if (!PollEngine(Params, kEngineDone | kEngineFail, &Status)) {
    WriteMc(Params, 0x70, 0);
    return 0;
  }
  if ((Status & kEngineFail) != 0) {
    return 0;
  }
  WriteMc(Params, 0x70, 0);
  return 1;
}

// Failing-lines test: one bit per failing data line, all ones on a time-out.
UINT32 EngineTestLines(DramParams* Params, UINT32 Control) {
  if (GaveUp(Params)) {
    return kAllFailing;
  }
  StartEngine(Params, Control);
  UINT32 Status = 0;
  if (!PollEngine(Params, kEngineDone, &Status)) {
    WriteMc(Params, 0x70, 0);
    return kAllFailing;
  }
  const UINT32 Lines = ReadMc(Params, 0x78);
  WriteMc(Params, 0x70, 0);
  return ((Lines >> 16) | Lines) & 0xFFFF;
}

BOOLEAN BothLanesFail(UINT32 Lines) {
  return (Lines & 0xFF) != 0 && (Lines & 0xFF00) != 0;
}

// MC68 with both read-delay taps at Tap over Base (the low 16 bits the sweep started with).
UINT32 ReadDelays(UINT32 Base, UINT32 Tap) {
  return Base | Tap << 24 | Tap << 16;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Primitives
// ---------------------------------------------------------------------------------------------

UINT32 EngineTestBurst(DramParams* Params) {
  return EngineTestPassFail(Params, 0xC1);
}

UINT32 EngineTestSingle(DramParams* Params) {
  return EngineTestPassFail(Params, 0x85);
}

UINT32 EngineTestBurstBits(DramParams* Params, UINT32 Group) {
  return EngineTestLines(Params, Group << 3 | 0x41);
}

UINT32 EngineTestSingleBits(DramParams* Params) {
  return EngineTestLines(Params, 0x05);
}

UINT32 LegacyBurstTest(DramParams* Params, UINT32 Group) {
  if (GaveUp(Params)) {
    return kAllFailing;
  }
  UINT32 Status = 0;
  StartEngine(Params, Group << 3 | 1);
  if (!PollEngine(Params, kLegacyDone, &Status)) {
    WriteMc(Params, 0x70, 0);
    return kAllFailing;
  }
  StartEngine(Params, Group << 3 | 3);
  if (!PollEngine(Params, kLegacyDone, &Status)) {
    WriteMc(Params, 0x70, 0);
    return kAllFailing;
  }
  WriteMc(Params, 0x70, 0);
  return (Status >> 7) & 1;
}

BOOLEAN LegacyPatternTest(DramParams* Params) {
  for (UINT32 Group = 0; Group < 8; Group++) {
    if (LegacyBurstTest(Params, Group) != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Scans
// ---------------------------------------------------------------------------------------------

UINT32 LaneTest(DramParams* Params) {
  UINT32 Lines = EngineTestSingleBits(Params);
  if (BothLanesFail(Lines)) {
    return 0;
  }
  for (UINT32 Group = 0; Group < 8; Group++) {
    Lines |= EngineTestBurstBits(Params, Group);
    if (BothLanesFail(Lines)) {
      return 0;
    }
  }
  if (Lines == 0) {
    return 3;
  }
  return (Lines & 0xFF00) == 0 ? 2 : 1;
}

UINT32 LaneScan(DramParams* Params) {
  UINT32 Passed = 3;
  for (UINT32 Pattern : EnginePatterns) {
    WriteMc(Params, 0x7C, Pattern);
    UINT32 Result = 0;
    for (UINT32 Try = 0; Try < 5 && Result == 0 && !GaveUp(Params); Try++) {
      Result = LaneTest(Params);
    }
    Passed &= Result;
    if (Passed == 0) {
      return 0;
    }
  }
  return Passed;
}

UINT32 BitScan(DramParams* Params) {
  UINT32 Passed = 0xFFFF;
  for (UINT32 Pattern : EnginePatterns) {
    WriteMc(Params, 0x7C, Pattern);
    BOOLEAN Done = FALSE;
    for (UINT32 Try = 0; Try < 5 && !Done && !GaveUp(Params); Try++) {
      // A try where every line fails says nothing about single lines: try again.
      const UINT32 Burst = EngineTestBurstBits(Params, 0);
      if (Burst == 0xFFFF) {
        continue;
      }
      const UINT32 Both = Burst | EngineTestSingleBits(Params);
      if (Both == 0xFFFF) {
        continue;
      }
      const UINT32 Clean = ~Both & 0xFFFF;
      if (Clean == 0) {
        continue;
      }
      Passed &= Clean;
      if (Passed == 0) {
        return 0;
      }
      Done = TRUE;
    }
    if (!Done) {
      return 0;
    }
  }
  return Passed;
}

BOOLEAN PassScan(DramParams* Params) {
  for (UINT32 Pattern : EnginePatterns) {
    WriteMc(Params, 0x7C, Pattern);
    BOOLEAN Passed = FALSE;
    for (UINT32 Try = 0; Try < 2 && !Passed && !GaveUp(Params); Try++) {
      Passed = EngineTestBurst(Params) != 0 && EngineTestSingle(Params) != 0;
    }
    if (!Passed) {
      return FALSE;
    }
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Sweeps
// ---------------------------------------------------------------------------------------------

// Sweeps the DLL setting in MC68 over the taps of one period (MC64 bits 7:0) and reads the DLL
// status in MC1C bits 23:16: (status AND 0x96) = 0x96 inside the window. A window that starts at
// tap 0 wraps around the period, so the sweep then skips ahead and runs 16 taps past the end.
// The third exact 0x96 reading ends a sweep on the spot.
//
// Bounds: a period shorter than kMinDllTaps would make the wrapped taps run past a second period
// (and a period of 0 would sweep nothing, for ever), so the POST gives up (kBoundDllTaps). An
// empty window resets the DLL and sweeps again, whatever Retry says (a window is needed to go
// on), at most kDllWindowSweeps times; then the POST gives up (kBoundDllWindow).
VOID FindDllWindow(DramParams* Params, UINT32 Mode) {
  if (GaveUp(Params)) {
    return;
  }
  const UINT32 Total = ReadMc(Params, 0x64) & 0xFF;
  if (Total < kMinDllTaps) {
    GiveUpPost(Params, kBoundDllTaps);
    return;
  }
  UINT32 Lo = 0xFF, Hi = 0;
  for (UINT32 Sweep = 0;; Sweep++) {
    if (Sweep == kDllWindowSweeps) {
      GiveUpPost(Params, kBoundDllWindow);
      return;
    }
    Lo = 0xFF;
    Hi = 0;
    UINT32 Misses = 0, Fulls = 0, Limit = Total;
    for (UINT32 I = 0; I < Limit; I++) {
      WriteMc(Params, 0x18, 0x8130);
      WriteMc(Params, 0x68, I >= Total ? I - Total : I);
      (void)ReadMc(Params, 0x00);
      WriteMc(Params, 0x18, 0x130);
      (void)ReadMc(Params, 0x00);
      (void)ReadMc(Params, 0x00);
      const UINT32 Status = (ReadMc(Params, 0x1C) >> 16) & 0xFF;
      if ((Status & 0x96) == 0x96) {
        if (I == 0) {
          Limit += 16;
          I = 15; // the loop goes on at tap 16
          continue;
        }
        if (Status == 0x96 && Fulls == 2) {
          Lo = Hi = I;
          break;
        }
        if (Status == 0x96) {
          Fulls++;
        }
        Lo = Min(Lo, I);
        Hi = Max(Hi, I);
        Misses = 0;
      } else if (Hi != 0 && ++Misses == 2) {
        break;
      }
    }
    if (Hi != 0) {
      break;
    }
    const UINT32 Adjust = ReadMc(Params, 0x64) & 0x3FFFF;
    WriteMc(Params, 0x64, Adjust);
    WriteMc(Params, 0x68, 0);
    MicroSecondDelay(10);
    WriteMc(Params, 0x64, Adjust | 0xC0000);
    MicroSecondDelay(10);
  }

  UINT32 Centre = (Lo + Hi) / 2;
  if (Centre >= Total) {
    Centre -= Total;
  }
  UINT32 Second = Total / 4 + Centre + (Mode == 1 ? 5 : 0);
  if (Second >= Total) {
    Second -= Total;
  }
  if (Mode == 0) {
    UINT32 Steps = 0;
    const auto Step = [&]() {
      Second = Second + 1 >= Total ? 0 : Second + 1;
      Steps++;
    };
    if ((Second & 0x8) != 0) {
      while ((Second & 0x8) != 0 || Steps < 5) {
        Step();
      }
    } else {
      while ((Second & 0x7) != 0x7 && Steps < 5) {
        Step();
      }
    }
  }
  WriteMc(Params, 0x68, Second << 8 | Centre);
  (void)ReadMc(Params, 0x00);
  WriteMc(Params, 0x18, 0x8130);
  WriteMc(Params, 0x18, 0x130);
}

// Tries the 32 PHY phases (MC60 bits 12:8), finds the DLL window at each and keeps the phase
// whose quality readings (MC8C) are best. Bounds: each reading waits for MC80 bit 31 at most
// kRegisterPolls reads (kBoundPhyDone). When no phase gives a non-zero quality there is nothing
// to keep: the POST gives up (kBoundPhyPhase) rather than program an unmeasured phase.
VOID CalibratePhyPhase(DramParams* Params) {
  if (GaveUp(Params)) {
    return;
  }
  WriteMc(Params, 0x34, 0x20);
  const UINT32 Base = ReadMc(Params, 0x60) | 0x2000;
  UINT32 Best = 0, KeptPhase = 0, KeptDelays = 0;
  for (UINT32 J = 0; J < 32; J++) {
    WriteMc(Params, 0x18, 0x8130);
    WriteMc(Params, 0x60, (J << 8 | Base) ^ 0x1000);
    (void)ReadMc(Params, 0x00);
    FindDllWindow(Params, 1);
    if (GaveUp(Params)) {
      return;
    }
    UINT32 Sum = 0;
    for (UINT32 K = 1; K <= 4; K++) {
      WriteMc(Params, 0x18, K << 16 | 0x200130);
      (void)ReadMc(Params, 0x00);
      WriteMc(Params, 0x18, K << 16 | 0x10200130);
      UINT32 Polls = 0;
      while ((ReadMc(Params, 0x80) & 0x80000000U) == 0) {
        if (++Polls == kRegisterPolls) {
          GiveUpPost(Params, kBoundPhyDone);
          return;
        }
      }
      UINT32 Quality = ReadMc(Params, 0x8C);
      if ((Quality & 0xFFFF) == 0xFFFF) {
        Quality >>= 16;
      }
      Quality &= 0xFFFF;
      Sum += Quality;
      if (Quality < 0xF000) {
        break;
      }
    }
    Sum >>= 2;
    if (Sum > Best) {
      Best = Sum;
      KeptPhase = J ^ 0x10;
      KeptDelays = ReadMc(Params, 0x68);
    }
    if (Best > 0xFA00 && J >= 15) {
      break;
    }
  }
  if (Best == 0) {
    GiveUpPost(Params, kBoundPhyPhase);
    return;
  }
  WriteMc(Params, 0x60, KeptPhase << 8 | Base);
  WriteMc(Params, 0x68, KeptDelays);
  (void)ReadMc(Params, 0x00);
  WriteMc(Params, 0x18, 0x8130);
  WriteMc(Params, 0x18, 0x130);
}

// Picks the DQS input delay (MC18 bits 20:16) and edge (bit 23): for each delay and edge, the
// window of read-delay taps where every line passes every pattern, and then the widest window,
// or one with more margin (passing taps of other delays just beyond it).
VOID TuneDqsInputDelay(DramParams* Params) {
  if (GaveUp(Params)) {
    return;
  }
  const UINT32 Base18 = ReadMc(Params, 0x18) & 0xFFFF;
  WriteMc(Params, 0x18, Base18);
  const UINT32 Base68 = ReadMc(Params, 0x68) & 0xFFFF;
  UINT8 Marks[2][kTaps];
  UINT8 Lo[kDqsDelays][2], Hi[kDqsDelays][2];
  for (UINT32 Edge = 0; Edge < 2; Edge++) {
    for (UINT32 D = 0; D < kTaps; D++) {
      Marks[Edge][D] = 0;
    }
    for (UINT32 Q = 0; Q < kDqsDelays; Q++) {
      Lo[Q][Edge] = 0xFF;
      Hi[Q][Edge] = 0;
    }
  }

  for (UINT32 Q = 0; Q < kDqsDelays;) {
    UINT32 Count[2] = {0, 0};
    for (UINT32 Edge = 0; Edge < 2; Edge++) {
      WriteMc(Params, 0x18, Base18 | Edge << 23 | Q << 16);
      MicroSecondDelay(10);
      for (UINT32 D = 0; D < kTaps; D++) {
        WriteMc(Params, 0x68, ReadDelays(Base68, D));
        WriteMc(Params, 0x70, 0);
        WriteMc(Params, 0x74, 0x3FF);
        if (PassScan(Params)) {
          if (D == 0) {
            break; // a window from tap 0 is not measured
          }
          Count[Edge]++;
          Marks[Edge][D] = 1;
          Lo[Q][Edge] = static_cast<UINT8>(Min(Lo[Q][Edge], D));
          Hi[Q][Edge] = static_cast<UINT8>(Max(Hi[Q][Edge], D));
        } else if (Count[Edge] >= 5) {
          break;
        } else {
          Lo[Q][Edge] = 0xFF;
          Hi[Q][Edge] = 0;
        }
      }
      if (GaveUp(Params)) {
        return;
      }
    }
    Q += Count[0] == 0 && Count[1] == 0 ? 2 : 1;
  }

  UINT32 Widest = 0, Width = 0, Margin = 0, ChosenQ = 0, ChosenEdge = 0;
  for (UINT32 Q = 0; Q < kDqsDelays; Q++) {
    for (UINT32 Edge = 0; Edge < 2; Edge++) {
      if (Lo[Q][Edge] > Hi[Q][Edge]) {
        continue;
      }
      const UINT32 W = static_cast<UINT32>(Hi[Q][Edge] - Lo[Q][Edge]);
      if (W + 2 < Widest) {
        continue;
      }
      UINT32 Below = 0, Above = 0;
      for (UINT32 D = Lo[Q][Edge]; D > 0 && Marks[Edge][D] != 0; D--) {
        Below++;
      }
      for (UINT32 D = Hi[Q][Edge]; D < kTaps && Marks[Edge][D] != 0; D++) {
        Above++;
      }
      const UINT32 M = Min(Below, Above);
      BOOLEAN Take = FALSE;
      if (W > Width && M >= Margin && Q <= 20) {
        Take = TRUE;
        Widest = W;
      } else if (W > Width + 1 && M >= Margin) {
        Take = TRUE;
        Widest = W;
      } else if (W <= Width + 1 && M > Margin && Margin < 8) {
        Take = TRUE;
        Widest = Max(Widest, W);
      }
      if (Take) {
        Width = W;
        Margin = M;
        ChosenQ = Q;
        ChosenEdge = Edge;
      }
    }
  }
  WriteMc(Params, 0x18, Base18 | ChosenEdge << 23 | ChosenQ << 16);
  MicroSecondDelay(10);
  WriteMc(Params, 0x0C, 0x5C01);
}

// Per data line windows over the read-delay taps, then a 3-bit trim per line (MC80 for lines 0
// to 7, MC84 for 8 to 15) that moves each line's lower edge towards the average lower edge.
// With Retry the sweep is repeated until every line has a window of at least kMinWidth taps, at
// most kCalibrationSweeps times; then the trims are computed from what the last sweep found.
VOID TuneDqInputDelay(DramParams* Params) {
  UINT32 Lo[16], Hi[16];
  UINT32 Sum = 0;
  for (UINT32 Sweep = 0;; Sweep++) {
    if (GaveUp(Params)) {
      return;
    }
    for (UINT32 K = 0; K < 16; K++) {
      Lo[K] = 0xFF;
      Hi[K] = 0;
    }
    UINT32 Passes = 0;
    const UINT32 Base = ReadMc(Params, 0x68) & 0xFFFF;
    for (UINT32 D = 0; D < kTaps; D++) {
      WriteMc(Params, 0x68, ReadDelays(Base, D));
      WriteMc(Params, 0x74, 0xFFF);
      const UINT32 Passed = BitScan(Params);
      for (UINT32 K = 0; K < 16; K++) {
        if ((Passed >> K & 1) != 0) {
          Lo[K] = Min(Lo[K], D);
          Hi[K] = Max(Hi[K], D);
        }
      }
      if (Passed != 0) {
        Passes++;
      } else if (Passes >= 10) {
        break;
      }
    }
    if (GaveUp(Params)) {
      return;
    }
    Sum = 0;
    UINT32 Good = 0;
    for (UINT32 K = 0; K < 16; K++) {
      if (Hi[K] > Lo[K] && Hi[K] - Lo[K] >= kMinWidth) {
        Sum += Lo[K];
        Good++;
      }
    }
    if (Params->Retry == 0 || Good == 16 || Sweep + 1 == kCalibrationSweeps) {
      break;
    }
  }

  const UINT32 Average = Sum / 16; // by 16 even when fewer lines are good
  UINT32 Low = 0, High = 0;
  for (UINT32 K = 0; K < 16; K++) {
    if (!(Hi[K] > Lo[K] && Hi[K] - Lo[K] >= kMinWidth)) {
      continue;
    }
    UINT32 Field = 0;
    if (K < 8) {
      if (Average >= Lo[K]) {
        Field = Min(3, ((Average - Lo[K]) * 19) >> 5);
      } else {
        Field = (0U - Min(4, ((Lo[K] - Average) * 19) >> 5)) & 7;
      }
      Low |= Field << (3 * K);
    } else {
      if (Average >= Lo[K]) {
        const UINT32 T = ((Average - Lo[K]) * 19) >> 5;
        Field = T > 3 ? 3 : (T - 1) & 7;
      } else {
        Field = (0U - Min(4, (((Lo[K] - Average) * 19) >> 5) + 1)) & 7;
      }
      High |= Field << (3 * (K - 8));
    }
  }
  WriteMc(Params, 0x80, Low);
  WriteMc(Params, 0x84, High);
}

// Tries the DQS edge select (MC18 bit 4) with gate steps 0 to 15 and keeps the edge that passes
// from step 0 (preferring the one that passes at more steps).
VOID ChooseDqsEdge(DramParams* Params) {
  if (GaveUp(Params)) {
    return;
  }
  const UINT32 Base = ReadMc(Params, 0x18) & ~0x1FU;
  UINT32 Count[2] = {0, 0}, First[2] = {0xFF, 0xFF};
  for (UINT32 S = 0; S < 2; S++) {
    for (UINT32 V = 0; V < 16; V++) {
      WriteMc(Params, 0x18, Base | S << 4 | V);
      WriteMc(Params, 0x70, 0);
      WriteMc(Params, 0x74, 0xFFF);
      if (PassScan(Params)) {
        Count[S]++;
        First[S] = Min(First[S], V);
      }
    }
  }
  if (GaveUp(Params)) {
    return;
  }
  const BOOLEAN Edge1 = First[1] == 0 && (Count[0] < Count[1] || First[0] != 0);
  WriteMc(Params, 0x18, Edge1 ? Base | 0x10 : Base);
}

// The read delays of both byte lanes, each at the centre of its passing window, after the DQS
// and DQ delays have been tuned. With Retry the sweep is repeated until both windows are at
// least kMinWidth wide, at most kCalibrationSweeps times; a narrower window is then centred as
// found. A lane that never passed has no centre: rather than program a tap outside the swept
// range, the POST gives up (kBoundReadWindow).
VOID CalibrateReadDll(DramParams* Params) {
  TuneDqsInputDelay(Params);
  TuneDqInputDelay(Params);
  UINT32 Lo[2], Hi[2], Base = 0;
  for (UINT32 Sweep = 0;; Sweep++) {
    if (GaveUp(Params)) {
      return;
    }
    Lo[0] = Lo[1] = 0xFF;
    Hi[0] = Hi[1] = 0;
    UINT32 Passes = 0;
    Base = ReadMc(Params, 0x68) & 0xFFFF;
    for (UINT32 D = 0; D < kTaps; D++) {
      WriteMc(Params, 0x68, ReadDelays(Base, D));
      (void)ReadMc(Params, 0x00);
      WriteMc(Params, 0x74, 0xFFFF);
      const UINT32 Lanes = LaneScan(Params);
      if (Lanes != 0) {
        for (UINT32 Lane = 0; Lane < 2; Lane++) {
          if ((Lanes >> Lane & 1) != 0) {
            Lo[Lane] = Min(Lo[Lane], D);
            Hi[Lane] = Max(Hi[Lane], D);
          }
        }
        Passes++;
      } else if (Passes >= 10) {
        break;
      }
    }
    if (GaveUp(Params)) {
      return;
    }
    const BOOLEAN Wide =
        Hi[0] != 0 && Hi[1] != 0 && Hi[0] - Lo[0] >= kMinWidth && Hi[1] - Lo[1] >= kMinWidth;
    if (Params->Retry == 0 || Wide || Sweep + 1 == kCalibrationSweeps) {
      break;
    }
  }
  if (Lo[0] > Hi[0] || Lo[1] > Hi[1]) {
    GiveUpPost(Params, kBoundReadWindow);
    return;
  }
  WriteMc(Params, 0x68, Base | ((Lo[0] + Hi[0] + 1) / 2) << 16 | ((Lo[1] + Hi[1] + 1) / 2) << 24);
  ChooseDqsEdge(Params);
}

// Older generation: one delay for every lane (all four bytes of MC68), swept 0 to 99 and set
// seven sixteenths into the passing window. A window narrower than kMinWidth is swept again, at
// most kCalibrationSweeps times; a narrower window is then used as found, and when no delay
// passed at all the POST gives up (kBoundLegacyDll).
VOID LegacyDllCalibrate(DramParams* Params) {
  UINT32 Lo = 0xFF, Hi = 0, Passes = 0;
  for (UINT32 Sweep = 0;; Sweep++) {
    if (GaveUp(Params)) {
      return;
    }
    Lo = 0xFF;
    Hi = 0;
    Passes = 0;
    WriteMc(Params, 0x74, 0x3FFF);
    for (UINT32 D = 0; D < kLegacyTaps; D++) {
      WriteMc(Params, 0x68, D * 0x01010101U);
      BOOLEAN Passed = TRUE;
      for (UINT32 Pattern : LegacyPatterns) {
        WriteMc(Params, 0x7C, Pattern);
        BOOLEAN PatternPassed = FALSE;
        for (UINT32 Try = 0; Try < 5 && !PatternPassed && !GaveUp(Params); Try++) {
          PatternPassed = LegacyPatternTest(Params);
        }
        if (!PatternPassed) {
          Passed = FALSE;
          break;
        }
      }
      if (Passed) {
        Lo = Min(Lo, D);
        Hi = Max(Hi, D);
        Passes++;
      } else if (Passes >= 10) {
        break;
      }
    }
    if (GaveUp(Params)) {
      return;
    }
    if ((Hi != 0 && Hi - Lo >= kMinWidth) || Sweep + 1 == kCalibrationSweeps) {
      break;
    }
  }
  if (Passes == 0) {
    GiveUpPost(Params, kBoundLegacyDll);
    return;
  }
  const UINT32 Delay = Lo + (((Hi - Lo) * 7) >> 4);
  WriteMc(Params, 0x68, Delay * 0x01010101U);
}
