// The two rank tests: the data test of one word near each rank's top (command 1) and the
// address-line test (command 2), both over the rank walk of the client's Host record.
#include "common/hw_access.h"
#include "common/memory.h"
#include "common/smm_pool.h"
#include "mem_test_smm/mem_test_smm.h"

#define CR0_NW (1ULL << 29)
#define CR0_CD (1ULL << 30)
#define ONE_MIB (1ULL << 20)
#define LOWEST_TEST_BIT 10

static VOID DisableCaches() {
  AsmWriteCr0((AsmReadCr0() | CR0_CD) & ~CR0_NW);
  AsmWbinvd();
}

static VOID EnableCaches() {
  AsmWriteCr0(AsmReadCr0() & ~(CR0_CD | CR0_NW));
}

// Counts work against the SMI's budget; false once it is spent.
static BOOLEAN Spend(MEM_TEST_RUN* Run, UINT64 Units) {
  if (Run->OutOfWork) {
    return FALSE;
  }
  Run->Work += Units;
  if (Run->Work > MEM_TEST_WORK_BUDGET) {
    Run->OutOfWork = TRUE;
    return FALSE;
  }
  return TRUE;
}

// True when the 8-byte word at Address shares a byte with [Start, Start + Length).
static BOOLEAN WordTouches(UINT64 Address, UINT64 Start, UINT64 Length) {
  return Length != 0 && Address < Start + Length && Start < Address + 8;
}

UINT64 RankToTestable(MEM_TEST_RUN* Run, UINT8 Socket, UINT8 HomeAgent, UINT8 Channel, UINT8 Rank,
                      UINT64 RankAddress) {
  if (!Spend(Run, 1)) {
    return NO_SYSTEM_ADDRESS;
  }
  const UINT64 Address = RankToSystem(Run->Host, Socket, HomeAgent, Channel, Rank, RankAddress);
  if (Address == NO_SYSTEM_ADDRESS || Address > NO_SYSTEM_ADDRESS - 8) {
    return NO_SYSTEM_ADDRESS;
  }
  // SMRAM is never tested, whatever the client's memory map says; nor are the buffers this
  // command works from, which a test would change under it.
  const MEM_TEST_MAILBOX& R = Run->Request;
  if (OverlapsSmram(Address, 8) ||
      WordTouches(Address, reinterpret_cast<UINTN>(Run->Mailbox), sizeof(MEM_TEST_MAILBOX)) ||
      WordTouches(Address, R.Host, sizeof(HOST)) ||
      WordTouches(Address, R.MemoryMap, R.DescriptorSize * R.DescriptorCount) ||
      WordTouches(Address, R.LogBuffer, R.LogBufferSize)) {
    return NO_SYSTEM_ADDRESS;
  }
  for (UINT64 Index = 0; Index < R.DescriptorCount; Index++) {
    if (!Spend(Run, 1)) {
      return NO_SYSTEM_ADDRESS;
    }
    const auto* D =
        reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(R.MemoryMap + Index * R.DescriptorSize);
    if (D->Type != EfiConventionalMemory || D->NumberOfPages > (NO_SYSTEM_ADDRESS >> 12)) {
      continue;
    }
    const UINT64 Bytes = D->NumberOfPages << 12;
    if (Address >= D->PhysicalStart && Address - D->PhysicalStart < Bytes) {
      return Address;
    }
  }
  return NO_SYSTEM_ADDRESS;
}

// The rank walk: every rank the Host's reverse map marks used. Counts from the record are
// bounded by the record's own arrays.
template <typename Visit> static VOID ForEachRank(MEM_TEST_RUN* Run, Visit&& Fn) {
  const HOST* Host = Run->Host;
  for (UINT8 S = 0; S < MAX_SOCKETS && !Run->OutOfWork; S++) {
    const UINT8 Agents = Host->SocketInfo[S].HomeAgentCount;
    if (Host->ReverseMap[S].Used == 0 || Agents == 0) {
      continue;
    }
    for (UINT8 A = 0; A < Agents && A < MAX_HOME_AGENTS; A++) {
      for (UINT8 C = 0; C < MAX_CHANNELS; C++) {
        const REVERSE_MAP_CHANNEL& Ch = Host->ReverseMap[S].Channel[A][C];
        if (Ch.Used == 0) {
          continue;
        }
        for (UINT8 R = 0; R < MAX_RANKS && !Run->OutOfWork; R++) {
          if (Ch.RankRecord[R].Used != 0) {
            Fn(S, A, C, R, static_cast<UINT64>(Ch.RankRecord[R].Size) << 26);
          }
        }
      }
    }
  }
}

// Steps a single set bit through the word and returns the bits that read back wrong; the word
// is restored.
static UINT64 TestWord(UINT64 Address) {
  DisableCaches();
  const UINT64 Saved = MmioRead64(Address);
  UINT64 Errors = 0;
  for (UINT32 Bit = 0; Bit < 64; Bit++) {
    const UINT64 Pattern = 1ULL << Bit;
    MmioWrite64(Address, Pattern);
    Errors |= MmioRead64(Address) ^ Pattern;
  }
  MmioWrite64(Address, Saved);
  EnableCaches();
  return Errors;
}

static EFI_STATUS AppendRecord(MEM_TEST_RUN* Run, const VOID* Record, UINT32 Length) {
  return Run->Request.LogBuffer == 0 ? EFI_BUFFER_TOO_SMALL : AppendLog(Run, Record, Length);
}

EFI_STATUS RankDataTest(MEM_TEST_RUN* Run) {
  ForEachRank(Run, [Run](UINT8 S, UINT8 A, UINT8 C, UINT8 R, UINT64 RankBytes) {
    if (RankBytes <= ONE_MIB) {
      return;
    }
    UINT64 Address = NO_SYSTEM_ADDRESS;
    UINT64 Tries = 0;
    for (UINT64 Offset = RankBytes - ONE_MIB;
         Offset >= ONE_MIB && Tries < MEM_TEST_MAX_CANDIDATES && !Run->OutOfWork;
         Offset -= ONE_MIB, Tries++) {
      Address = RankToTestable(Run, S, A, C, R, Offset);
      if (Address != NO_SYSTEM_ADDRESS) {
        break;
      }
    }
    if (Address == NO_SYSTEM_ADDRESS) {
      return;
    }
    for (UINT8 Phase = 1; Phase <= 1; Phase--) {
      RANK_TEST_RECORD Record;
      ZeroMem(&Record, sizeof(Record));
      Record.Type = 0;
      Record.Length = sizeof(Record);
      Record.Socket = S;
      Record.HomeAgent = A;
      Record.Channel = C;
      Record.Rank = R;
      Record.RankBytes = RankBytes;
      Record.Phase = Phase;
      if ((Address & 7) != 0) {
        Record.Misaligned = 1;
        Record.Address = Address;
      } else {
        Record.ErrorBits = TestWord(Address);
      }
      // A first record that does not fit skips the rank's second pass.
      if (EFI_ERROR(AppendRecord(Run, &Record, sizeof(Record))) && Phase == 1) {
        return;
      }
    }
  });
  return EFI_SUCCESS;
}

static UINT8 HighBit(UINT64 Value) {
  UINT8 Bit = 0;
  while (Value >>= 1) {
    Bit++;
  }
  return Bit;
}

// The base rank address for bit B: the bit alone (walking ones), or every address bit but B
// and bits 2:0 (walking zeros).
static UINT64 BaseAddress(UINT8 Direction, UINT64 AddrMask, UINT8 Bit) {
  return Direction != 0 ? 1ULL << Bit : AddrMask & ~(1ULL << Bit) & ~7ULL;
}

EFI_STATUS AddressLineTest(MEM_TEST_RUN* Run, UINT8 S, UINT8 A, UINT8 C, UINT8 R, UINT64 RankBytes,
                           UINT8 Direction) {
  ADDRESS_LINE_RECORD Record;
  ZeroMem(&Record, sizeof(Record));
  const UINT8 Msb = HighBit(RankBytes);
  const UINT64 AddrMask = (1ULL << Msb) - 1;
  const UINT64 TestBits = AddrMask & ~((1ULL << LOWEST_TEST_BIT) - 1);
  for (UINT32 Row = 0; Row < 63; Row++) {
    Record.PairMatrix[Row] = ~0ULL << (Row + 1);
  }
  Record.Candidates = ~0ULL;

  INT32 Previous = -1;
  for (UINT32 Pass = 0; Pass < 54 && !Run->OutOfWork; Pass++) {
    // The next bit whose base address translates to a testable one.
    if (Msb <= LOWEST_TEST_BIT) {
      break;
    }
    INT32 Bit = -1;
    for (INT32 X = Previous < 0 ? Msb - 1 : Previous - 1; X >= LOWEST_TEST_BIT; X--) {
      if (RankToTestable(Run, S, A, C, R,
                         BaseAddress(Direction, AddrMask, static_cast<UINT8>(X))) !=
          NO_SYSTEM_ADDRESS) {
        Bit = X;
        break;
      }
    }
    if (Bit < 0) {
      break;
    }
    Previous = Bit;
    const UINT64 Base = BaseAddress(Direction, AddrMask, static_cast<UINT8>(Bit));

    DisableCaches();
    const UINT64 P = RankToTestable(Run, S, A, C, R, Base);
    if (P == NO_SYSTEM_ADDRESS) {
      EnableCaches();
      continue;
    }
    const UINT64 SavedBase = MmioRead64(P);
    MmioWrite64(P, ~0ULL);
    // What the base holds is read back, never assumed: a stuck data bit in the base word is a
    // data fault, not a disturbance by another address.
    UINT64 Prev = MmioRead64(P);
    UINT64 Unreach = 0;
    UINT64 Stuck = 0;
    for (UINT32 Line = LOWEST_TEST_BIT; Line < 64; Line++) {
      const UINT64 M = 1ULL << Line;
      if ((TestBits & M) == 0) {
        continue;
      }
      const UINT64 Other = Direction != 0 ? Base | M : Base & ~M;
      if (Other == Base) {
        continue;
      }
      const UINT64 Q = RankToTestable(Run, S, A, C, R, Other);
      if (Q == NO_SYSTEM_ADDRESS) {
        Unreach |= M << 1;
        continue;
      }
      const UINT64 SavedOther = MmioRead64(Q);
      MmioWrite64(Q, M ^ Prev);
      const UINT64 V = MmioRead64(P);
      MmioWrite64(Q, SavedOther);
      if (V != Prev) {
        Stuck |= M;
      }
      // Restoring the other word lands on the base too when the two alias; the base's content is
      // read again so that the next line is compared with what it really holds.
      Prev = MmioRead64(P);
    }
    MmioWrite64(P, SavedBase);
    EnableCaches();

    Record.StuckBits |= Stuck;
    Record.BitsTested++;
    Record.Candidates &= (1ULL << Bit) | Unreach;
    if (Record.Resolved == 0) {
      Record.Resolved = 1;
      UINT64 Open = 0;
      for (INT32 Row = 0; Row < 64; Row++) {
        if (Row != Bit && Row < 63) {
          UINT64 Keep = 1ULL << Bit;
          if ((Unreach >> Row) & 1) {
            Keep |= Unreach;
          }
          Record.PairMatrix[Row] &= Keep;
        }
        Open |= Record.PairMatrix[Row];
      }
      if (Open != 0) {
        Record.Resolved = 0;
      }
    }
    if (Record.Candidates == 0 && Record.Resolved == 1) {
      break;
    }
  }

  Record.Type = 1;
  Record.Length = Record.Resolved != 0 ? ADDRESS_LINE_RECORD_SHORT : sizeof(ADDRESS_LINE_RECORD);
  Record.Socket = S;
  Record.HomeAgent = A;
  Record.Channel = C;
  Record.Rank = R;
  Record.RankBytes = RankBytes;
  Record.Direction = Direction;
  return AppendRecord(Run, &Record, Record.Length);
}

EFI_STATUS AddressLineTestAllRanks(MEM_TEST_RUN* Run) {
  ForEachRank(Run, [Run](UINT8 S, UINT8 A, UINT8 C, UINT8 R, UINT64 RankBytes) {
    AddressLineTest(Run, S, A, C, R, RankBytes, 1);
    AddressLineTest(Run, S, A, C, R, RankBytes, 0);
  });
  return EFI_SUCCESS;
}
