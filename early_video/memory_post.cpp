// The video memory POST: when the BMC's own firmware has not brought the display controller's
// DRAM up (CRD0 bit 7 clear), program the memory controller, calibrate its delay lines, size the
// memory and signal completion (CRD0 bit 6). The older generation (Revision below 0x20) runs a
// register table; the newer one derives its parameters from the straps and runs a DDR3 or DDR2
// sequence.
//
// All state is on the stack (DramParams); every table is constant data. Every wait is bounded
// (the bounds are in early_video.h): at a bound the POST gives up, reports which bound it
// reached, leaves the memory where it stands and the caller skips the splash.
#include "common/hw_access.h"
#include "common/pei/pei_runtime.h"
#include "early_video/early_video.h"

namespace {

constexpr UINT8 kCrd0 = 0xD0;
constexpr UINT8 kCrd0Initialised = 0x80; // the BMC's firmware has initialised the memory
constexpr UINT8 kCrd0Complete = 0x40;    // the controller has seen the POST complete
constexpr UINT32 kMc100Unlock = 0x5B;
constexpr UINT32 kDramBase = 0x40000000;

const CHAR8* const kBoundNames[kPostBoundCount] = {
    "none",
    "MC100 handshake",
    "memory-controller unlock (MC00)",
    "completion (CRD0 bit 6)",
    "PHY completion (MC80 bit 31)",
    "test engine time-outs",
    "DLL window sweeps",
    "DLL tap count (MC64)",
    "PHY phase (no usable quality)",
    "read delay (a byte lane never passed)",
    "legacy DLL sweeps",
};

UINT8 ReadCrd0() {
  return ReadIndexed(kCrtcIndex, kCrd0);
}

UINT32 ReadDram(const DramParams* Params, UINT32 Address) {
  return ReadAhb(Params->RegBase, Address);
}
VOID WriteDram(const DramParams* Params, UINT32 Address, UINT32 Value) {
  WriteAhb(Params->RegBase, Address, Value);
}

// Waits for CRD0 bit 6, at most kCompletionPolls reads 10 us apart (a second). Forever == FALSE
// reads once. Reaching the bound gives the POST up (kBoundCompletion).
VOID WaitForCompletion(DramParams* Params, BOOLEAN Forever) {
  for (UINT32 Polls = 0;; Polls++) {
    if ((ReadCrd0() & kCrd0Complete) != 0 || !Forever) {
      return;
    }
    if (Polls + 1 == kCompletionPolls) {
      GiveUpPost(Params, kBoundCompletion);
      return;
    }
    MicroSecondDelay(10);
  }
}

// Reads MC Offset until it reads Want, at most kRegisterPolls times; then the POST gives up at
// Bound.
VOID PollMc(DramParams* Params, UINT32 Offset, UINT32 Want, UINT32 Bound) {
  for (UINT32 Polls = 0; Polls < kRegisterPolls; Polls++) {
    if (ReadMc(Params, Offset) == Want) {
      return;
    }
  }
  GiveUpPost(Params, Bound);
}

VOID SetScratchComplete(DramParams* Params, BOOLEAN InSystemControl) {
  if (InSystemControl) {
    WriteSc(Params, 0x40, ReadSc(Params, 0x40) | 0xC0);
  } else {
    WriteMc(Params, 0x140, ReadMc(Params, 0x140) | 0xC0);
  }
}

// Size detection: probe patterns at 256 MB, 128 MB and 1 MB into the DRAM with the largest size
// programmed; where the upper address lines are missing the later writes land on the earlier
// ones. DDR2 first checks whether bank address bit 2 (at 8 KB) exists.
VOID DetectSize(DramParams* Params) {
  UINT32 Mask = Params->IsDdr2 != 0 ? 0x23 : 0x3;
  UINT32 Config = ReadMc(Params, 0x04) & ~Mask;
  WriteMc(Params, 0x04, Config | Mask);
  UINT32 Code = 0;
  BOOLEAN Probe = TRUE;
  if (Params->IsDdr2 != 0) {
    WriteDram(Params, kDramBase, 0x1817191A);
    WriteDram(Params, kDramBase + 0x2000, 0x73616532);
    if (ReadDram(Params, kDramBase) != 0x1817191A) {
      WriteMc(Params, 0x04, Config); // four banks: size code 0
      Probe = FALSE;
    } else {
      Config |= 0x20;
    }
  }
  if (Probe) {
    WriteDram(Params, 0x50100000, 0x41424344);
    WriteDram(Params, 0x48100000, 0x25262728);
    WriteDram(Params, 0x40100000, 0x191A1B1C);
    if (ReadDram(Params, 0x50100000) == 0x41424344) {
      Code = 3;
    } else if (ReadDram(Params, 0x48100000) == 0x25262728) {
      Code = 2;
    } else {
      Code = 1;
    }
    WriteMc(Params, 0x04, Config | Code);
  }
  Params->SizeCode = Code;
  // A timing byte of 0 (the DDR3 table's entry for the largest size) would program a zero timing;
  // the value the sequence already set (Ac2's low byte, the largest in the table) stays then.
  const UINT32 Timing = (Params->SizeTiming >> (8 * Code)) & 0xFF;
  if (Timing != 0) {
    WriteMc(Params, 0x14, (ReadMc(Params, 0x14) & 0xFFFFFF00U) | Timing);
  }
}

// The DDR3 and DDR2 sequences share their steps; the differences are marked.
VOID InitDram(DramParams* Params) {
  const BOOLEAN Ddr2 = Params->IsDdr2 != 0;
  WriteMc(Params, 0x00, kMcUnlockKey);
  WriteMc(Params, 0x64, 0);
  WriteMc(Params, 0x34, 0);
  WriteMc(Params, 0x18, 0x100);
  WriteMc(Params, 0x24, 0);
  if (!Ddr2) {
    MicroSecondDelay(10);
  }
  WriteMc(Params, 0x64, Params->Madj);
  WriteMc(Params, 0x68, Params->Sadj);
  MicroSecondDelay(10);
  WriteMc(Params, 0x64, Params->Madj | 0xC0000);
  MicroSecondDelay(10);
  WriteMc(Params, 0x04, Ddr2 ? 0x510 : 0x531);
  WriteMc(Params, 0x08, 0x0090040F);
  WriteMc(Params, 0x10, Params->Ac1);
  WriteMc(Params, 0x14, Params->Ac2);
  WriteMc(Params, 0x20, Params->Dqsic);
  WriteMc(Params, 0x80, 0);
  WriteMc(Params, 0x84, 0x00FFFFFF);
  WriteMc(Params, 0x88, Params->Dqidly);
  WriteMc(Params, 0x18, Ddr2 ? 0x4000A130 : 0x4000A170);
  WriteMc(Params, 0x18, Ddr2 ? 0x00000130 : 0x00000170);
  WriteMc(Params, 0x38, 0);
  if (Ddr2) {
    WriteMc(Params, 0x40, 0xFF808000);
    WriteMc(Params, 0x44, 0x88848466);
    WriteMc(Params, 0x48, 0x44440008);
    WriteMc(Params, 0x4C, 0x00000000);
  } else {
    WriteMc(Params, 0x40, 0xFF444444);
    WriteMc(Params, 0x44, 0x22222222);
    WriteMc(Params, 0x48, 0x22222222);
    WriteMc(Params, 0x4C, 0x00000002);
  }
  WriteMc(Params, 0x50, 0x80000000);
  WriteMc(Params, 0x50, 0);
  WriteMc(Params, 0x54, 0);
  WriteMc(Params, 0x60, Params->Drv);
  WriteMc(Params, 0x04, ReadMc(Params, 0x04) | 0x400);
  const UINT32 HasPhy = ReadMc(Params, 0x04) >> 10; // bit 10 exists where there is a PHY
  WriteMc(Params, 0x6C, HasPhy != 0 ? (Params->Ioz << 8 | (Params->Ioz - 0x11)) : Params->Ioz);
  WriteMc(Params, 0x70, 0);
  WriteMc(Params, 0x74, 0);
  WriteMc(Params, 0x78, 0);
  WriteMc(Params, 0x7C, 0);
  if (HasPhy != 0) {
    CalibratePhyPhase(Params);
  } else {
    FindDllWindow(Params, 0);
  }
  if (Params->GaveUp != kPostRunning) {
    return;
  }
  if (!Ddr2) {
    WriteMc(Params, 0x18, ReadMc(Params, 0x18) | 0x40);
  }
  WriteMc(Params, 0x120, ReadMc(Params, 0x68) & 0xFFFF);
  WriteMc(Params, 0x34, 1);
  WriteMc(Params, 0x0C, Ddr2 ? 0 : 0x40);
  MicroSecondDelay(50);
  WriteMc(Params, 0x2C, Params->Mrs | 0x100);
  WriteMc(Params, 0x30, Params->Emrs);
  WriteMc(Params, 0x28, 5);
  WriteMc(Params, 0x28, 7);
  WriteMc(Params, 0x28, 3);
  WriteMc(Params, 0x28, 1);
  if (Ddr2) {
    WriteMc(Params, 0x0C, 0x5C08);
    WriteMc(Params, 0x2C, Params->Mrs);
    WriteMc(Params, 0x28, 1);
    WriteMc(Params, 0x30, Params->Emrs | 0x380);
    WriteMc(Params, 0x28, 3);
    WriteMc(Params, 0x30, Params->Emrs);
    WriteMc(Params, 0x28, 3);
  } else {
    WriteMc(Params, 0x2C, Params->Mrs);
    WriteMc(Params, 0x0C, 0x5C08);
    WriteMc(Params, 0x28, 1);
  }
  WriteMc(Params, 0x0C, 0x2001);
  WriteMc(Params, 0x34, Ddr2 ? 0x503 : 0x303);
  CalibrateReadDll(Params);
  if (Params->GaveUp != kPostRunning) {
    return;
  }
  DetectSize(Params);
  WriteMc(Params, 0x120, Params->Freq);
}

// The memory PLL: the slower setting when the pattern register's top byte reads 0x02 (the value
// it holds from reset on controllers that need it) and SC70 bit 23 is strapped.
UINT32 MemoryPll(const DramParams* Params) {
  const BOOLEAN Slow =
      (ReadMc(Params, 0x7C) >> 24) == 0x02 && (ReadSc(Params, 0x70) & (1U << 23)) != 0;
  return Slow ? 0x017001D0 : 0x033103F1;
}

VOID FillCommonParams(DramParams* Params) {
  Params->Madj = 0x00034C58;
  Params->Sadj = 0x00001800;
  Params->Dqsic = 0xE2;
  Params->Drv = 0xFA;
  Params->Ioz = 0x23;
  Params->Dqidly = 0x89;
  Params->Freq = 0x50C0;
}

VOID PrintResult(const EarlyVideoContext* Context, const DramParams* Params) {
  if (Context->Revision < 0x20) {
    DebugPrint(kDebugAllLevels,
               "EarlyVideo: memory POST done (older controller): MC68 0x%08x, %d engine runs\n",
               ReadMc(Params, 0x68), Params->EngineRuns);
    return;
  }
  const UINT32 Delays = ReadMc(Params, 0x68), Strobe = ReadMc(Params, 0x18);
  DebugPrint(kDebugAllLevels,
             "EarlyVideo: memory POST done: %a, %d MB (size code %d), retry %d, %d engine runs\n",
             Params->IsDdr2 != 0 ? "DDR2" : "DDR3", 64 << Params->SizeCode, Params->SizeCode,
             Params->Retry, Params->EngineRuns);
  DebugPrint(kDebugAllLevels,
             "EarlyVideo: calibration: read delay %d/%d, DLL 0x%04x, DQS delay %d edge %d gate %d,"
             " PHY phase %d, DQ trims 0x%06x 0x%06x\n",
             (Delays >> 16) & 0xFF, Delays >> 24, Delays & 0xFFFF, (Strobe >> 16) & 0x1F,
             (Strobe >> 23) & 1, (Strobe >> 4) & 1, (ReadMc(Params, 0x60) >> 8) & 0x1F,
             ReadMc(Params, 0x80) & 0xFFFFFF, ReadMc(Params, 0x84) & 0xFFFFFF);
}

} // namespace

// Older generation register table.
const PostTableRow PostTable[25] = {
    {0x0108, 0, 0x00000000}, {0x0120, 0, 0x00004A21}, {0xFF00, 0, 0x43},
    {0x0000, 0, 0xFFFFFFFF}, {0x0004, 0, 0x00000089}, {0x0008, 0, 0x22331353},
    {0x000C, 0, 0x0D07000B}, {0x0010, 0, 0x11113333}, {0x0020, 0, 0x00110350},
    {0x0028, 0, 0x1E0828F0}, {0x0024, 0, 0x00000001}, {0x001C, 0, 0x00000000},
    {0x0014, 0, 0x00000003}, {0xFF00, 0, 0x43},       {0x0018, 0, 0x00000131},
    {0x0014, 0, 0x00000001}, {0xFF00, 0, 0x43},       {0x0018, 0, 0x00000031},
    {0x0014, 0, 0x00000001}, {0xFF00, 0, 0x43},       {0x0028, 0, 0x1E0828F1},
    {0x0024, 0, 0x00000003}, {0x002C, 0, 0x1F0F28FB}, {0x0030, 0, 0xFFFFFE01},
    {0xFFFF, 0, 0},
};

const UINT32 EnginePatterns[8] = {0xFF00FF00, 0xCC33CC33, 0xAA55AA55, 0x88778877,
                                  0x92CC4D6E, 0x543D3CDE, 0xF1E843C7, 0x7C61D253};
const UINT32 LegacyPatterns[8] = {0xFF00FF00, 0xCC33CC33, 0xAA55AA55, 0xFFFE0001,
                                  0x683501FE, 0x0F1929B0, 0x2D0B4346, 0x60767F02};

UINT32 ReadMc(const DramParams* Params, UINT32 Offset) {
  return ReadAhb(Params->RegBase, kMcBase + Offset);
}
VOID WriteMc(const DramParams* Params, UINT32 Offset, UINT32 Value) {
  WriteAhb(Params->RegBase, kMcBase + Offset, Value);
}
UINT32 ReadSc(const DramParams* Params, UINT32 Offset) {
  return ReadAhb(Params->RegBase, kScBase + Offset);
}
VOID WriteSc(const DramParams* Params, UINT32 Offset, UINT32 Value) {
  WriteAhb(Params->RegBase, kScBase + Offset, Value);
}

VOID GiveUpPost(DramParams* Params, UINT32 Bound) {
  if (Params->GaveUp == kPostRunning) {
    Params->GaveUp = Bound;
  }
}

const CHAR8* PostBoundName(UINT32 Bound) {
  return Bound < kPostBoundCount ? kBoundNames[Bound] : "unknown";
}

VOID GetDdr3Params(DramParams* Params) {
  WriteSc(Params, 0x00, kScUnlockKey);
  const UINT32 Pll = MemoryPll(Params);
  WriteSc(Params, 0x00, kScUnlockKey);
  WriteSc(Params, 0x20, Pll & 0xFFFF);
  const UINT32 Chip = (ReadSc(Params, 0x70) >> 25) & 3;
  FillCommonParams(Params);
  Params->Mrs = (Chip + 1) << 4 | (Chip & 2) << 18 | 0x04001600;
  Params->Emrs = 0;
  Params->Ac1 = 0x33302825;
  Params->Ac2 = ((Chip & 2) + 6) << 19 | (Chip + 2) << 16 | 0xCC00963F;
  Params->SizeTiming = 0x003F2217;
}

VOID GetDdr2Params(DramParams* Params) {
  WriteSc(Params, 0x00, kScUnlockKey);
  const UINT32 Pll = MemoryPll(Params);
  WriteSc(Params, 0x20, Pll & 0xFFFF);
  const UINT32 Chip = (ReadSc(Params, 0x70) >> 25) & 3;
  FillCommonParams(Params);
  Params->Mrs = (Chip | 4) << 4 | 0x00000C03;
  Params->Emrs = 0x40;
  Params->Ac1 = 0x33302714;
  Params->Ac2 = (Chip * 0x11 + 0x11) << 16 | 0xCC00B03F;
  Params->SizeTiming = 0x3F2B1B16;
}

VOID InitDdr3(DramParams* Params) {
  InitDram(Params);
}

VOID InitDdr2(DramParams* Params) {
  InitDram(Params);
}

VOID PostOlderGeneration(EarlyVideoContext* Context, DramParams* Params) {
  if ((ReadCrd0() & kCrd0Initialised) == 0) {
    WriteMc(Params, 0x100, kMc100Unlock);
    PollMc(Params, 0x100, kMc100Unlock, kBoundMc100Handshake);
    if (Params->GaveUp != kPostRunning) {
      return;
    }
    for (const PostTableRow* Row = PostTable; Row->Offset != 0xFFFF; Row++) {
      if (Row->Offset == 0xFF00) {
        for (UINT32 I = 0; I < 15; I++) {
          MicroSecondDelay(Row->Value);
        }
      } else {
        WriteMc(Params, Row->Offset, Row->Value);
      }
    }
    if (ReadMc(Params, 0x120) == 0x5061) {
      LegacyDllCalibrate(Params);
      if (Params->GaveUp != kPostRunning) {
        return;
      }
    }
    SetScratchComplete(Params, Context->Revision >= 0x10);
  }
  WaitForCompletion(Params, TRUE);
}

VOID PostNewerGeneration(EarlyVideoContext* Context, DramParams* Params) {
  if ((ReadCrd0() & kCrd0Initialised) != 0) {
    // The BMC has done the work; its completion is waited for (bounded) as after a POST of ours.
    WaitForCompletion(Params, TRUE);
    return;
  }
  WriteSc(Params, 0x00, kScUnlockKey);
  Params->Retry = 0;
  for (UINT32 Polls = 0; Polls < kSystemControlPolls; Polls++) {
    const UINT32 Answer = ReadSc(Params, 0x00);
    MicroSecondDelay(10);
    if (Answer == 1) {
      Params->Retry = 1;
      break;
    }
  }
  WriteMc(Params, 0x00, kMcUnlockKey);
  if (Params->Retry != 0) {
    PollMc(Params, 0x00, 1, kBoundMcUnlock);
    if (Params->GaveUp != kPostRunning) {
      return;
    }
  } else {
    (void)ReadMc(Params, 0x00);
  }
  WriteSc(Params, 0x08, ReadSc(Params, 0x08) | 0x73);
  Params->IsDdr2 = (ReadSc(Params, 0x70) & (1U << 24)) != 0 ? 1 : 0;
  Params->Clock = Context->MemoryClock;
  if (Params->IsDdr2 == 0) {
    GetDdr3Params(Params);
    InitDdr3(Params);
  } else {
    GetDdr2Params(Params);
    InitDdr2(Params);
  }
  if (Params->GaveUp != kPostRunning) {
    return;
  }
  SetScratchComplete(Params, TRUE);
  WaitForCompletion(Params, Params->Retry != 0);
}

EFI_STATUS RunMemoryPost(EarlyVideoContext* Context) {
  DramParams Params = {};
  Params.RegBase = Context->MmioRegBase2;
  const BOOLEAN AlreadyDone = (ReadCrd0() & kCrd0Initialised) != 0;
  if (Context->Revision >= 0x20) {
    PostNewerGeneration(Context, &Params);
  } else {
    PostOlderGeneration(Context, &Params);
  }
  if (Params.GaveUp != kPostRunning) {
    DebugPrint(DEBUG_ERROR,
               "EarlyVideo: memory POST gave up at its bound: %a; memory left as found, splash "
               "skipped\n",
               PostBoundName(Params.GaveUp));
    return EFI_TIMEOUT;
  }
  if (!AlreadyDone) {
    PrintResult(Context, &Params);
  }
  return EFI_SUCCESS;
}
