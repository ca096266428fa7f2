// Translation between system addresses and rank addresses over a decoded HOST, the reverse map
// that the rank-to-system direction walks, and the round-trip check of every rank.
#include "mem_rule_check/address_map.h"

#include "common/console_print.h"

// Traces of the reverse-map construction; a build-time switch, off in delivered images.
#ifndef VYR_ADDRESS_MAP_TRACE
#define VYR_ADDRESS_MAP_TRACE 0
#endif
// With the switch at 0, if constexpr discards the print while its arguments still compile. The
// do/while lets the macro act as one statement after an if.
#define TRACE(...)                                                                                 \
  do {                                                                                             \
    if constexpr (VYR_ADDRESS_MAP_TRACE != 0) {                                                    \
      ConsolePrint(__VA_ARGS__);                                                                   \
    }                                                                                              \
  } while (0)

// Node id bits 1:0 and bit 3 give the socket, so ids 8 to 15 yield sockets 4 to 7; callers check
// the result against MAX_SOCKETS.
static UINT8 NodeSocket(UINT32 NodeId) {
  return static_cast<UINT8>(((NodeId >> 1) & 4) | (NodeId & 3));
}
static UINT8 NodeHomeAgent(UINT32 NodeId) {
  // Bit 2 of the node id is the home agent, so the result is only 0 or 1.
  return static_cast<UINT8>((NodeId >> 2) & 1);
}

// XOR of the address bit pairs 13:12, 15:14, ..., 27:26, which spreads pages over channels.
static UINT64 ChannelHashBits(UINT64 Address) {
  UINT64 Hash = 0;
  // Eight bit pairs fold into a two-bit value. Address 0x3000 has bits 13:12 = 3 and gives 3,
  // while 0x5000 has 1 in both 13:12 and 15:14 and gives 0.
  for (UINT32 Bit = 12; Bit <= 26; Bit += 2) {
    Hash ^= (Address >> Bit) & 3;
  }
  return Hash;
}

// Closed-page mode interleaves ranks by cache line, open-page mode by 8 KiB page.
static UINT32 RankShift(const HOME_AGENT_INFO& Ha) {
  return Ha.ClosedPage != 0 ? 6 : 13;
}

// Appends the segment for one position of one TAD rule into the first free of the channel's twelve
// slots. When all twelve are taken, the segment is dropped without notice.
static VOID AddChannelTadSegment(HOST* Host, UINT8 SadIndex, UINT8 Socket, UINT8 HomeAgent,
                                 UINT8 TadIndex, UINT8 Position) {
  const HOME_AGENT_INFO& Ha = Host->SocketInfo[Socket].HomeAgentInfo[HomeAgent];
  const TAD_RULE& Tad = Ha.TadRule[TadIndex];
  // Only the low two bits of a target name the channel, matching the four channel slots.
  const UINT8 Channel = Ha.TadTarget[TadIndex][Position] & 3;
  TRACE("(dbg) %a: S%dC%d limit 0x%x offset 0x%x\n", "_AddRmChTadSeg", Socket, Channel, Tad.Limit,
        Ha.TadChannelOffset[TadIndex][Channel]);

  REVERSE_MAP_SOCKET& Map = Host->ReverseMap[Socket];
  REVERSE_MAP_CHANNEL& Ch = Map.Channel[HomeAgent][Channel];
  Map.Used = 1;
  Ch.Used = 1;
  for (UINT32 Index = 0; Index < MAX_TAD_RULES; Index++) {
    CHANNEL_TAD_SEGMENT& Segment = Ch.ChannelTadSegment[Index];
    if (Segment.Valid != 0) {
      continue;
    }
    Segment.Valid = 1;
    Segment.SocketWays = Tad.SocketWays;
    Segment.ChannelWays = Tad.ChannelWays;
    Segment.SadA7 = Host->SadA7[SadIndex];
    Segment.SadInterleaveMode = Host->SadRule[SadIndex].InterleaveMode;
    Segment.ChannelIndex = Position;
    // By position, not by channel: the three-way rule of the reverse direction needs the value
    // that belongs to the position.
    Segment.OffsetHi = Ha.TadChannelOffsetHi[TadIndex][Position];
    Segment.Limit = Tad.Limit;
    // The offset register is per channel, so it is indexed by channel, while OffsetHi is indexed
    // by position.
    Segment.Offset = Ha.TadChannelOffset[TadIndex][Channel];
    return;
  }
}

// Appends the segment for one entry of one RIR rule into the first free of the rank's five slots.
// Length is the rule's span in 512 MiB units.
static VOID AddRirSegment(HOST* Host, UINT8 Socket, UINT8 HomeAgent, UINT8 Channel, UINT8 Rule,
                          UINT8 Entry, UINT32 Length) {
  const CHANNEL_INFO& Info = Host->SocketInfo[Socket].HomeAgentInfo[HomeAgent].ChannelInfo[Channel];
  const UINT8 Rank = static_cast<UINT8>(Info.RirTarget[Rule][Entry] & 0xFF);
  TRACE("(dbg) %a: S%dC%dR%d limit 0x%x offset 0x%x\n", "_AddRmRirSeg", Socket, Channel, Rank,
        Info.RirLimit[Rule], Info.RirOffset[Rule][Entry]);
  // Rank ids of 16 or more have no record and are skipped.
  if (Rank >= MAX_RANKS) {
    return;
  }

  REVERSE_MAP_SOCKET& Map = Host->ReverseMap[Socket];
  REVERSE_MAP_CHANNEL& Ch = Map.Channel[HomeAgent][Channel];
  RANK_RECORD& Record = Ch.RankRecord[Rank];
  Map.Used = 1;
  Ch.Used = 1;
  Record.Used = 1;
  for (UINT32 Index = 0; Index < MAX_RIR_RULES; Index++) {
    RIR_SEGMENT& Segment = Record.RirSegment[Index];
    if (Segment.Valid != 0) {
      continue;
    }
    Segment.Valid = 1;
    Segment.Ways = Info.RirWays[Rule];
    Segment.WayIndex = Entry;
    Segment.Limit = Info.RirLimit[Rule];
    Segment.Offset = Info.RirOffset[Rule][Entry];
    // Multiplying by 8 turns 512 MiB units into 64 MiB units, and each rank gets its share. A
    // 2-unit (1 GiB) rule with RirWays 1 stores Length 16 and adds 16 / 2 = 8 units (512 MiB) to
    // Size.
    Segment.Length = 8 * Length;
    Record.Size += (8 * Length) / (1U << (Info.RirWays[Rule] & 3));
    return;
  }
}

EFI_STATUS BuildReverseMap(HOST* Host) {
  // TAD segments: each DRAM SAD rule gives every channel of every interleaved home agent a
  // segment for each TAD rule that ends inside it.
  UINT32 Start = 0;
  for (UINT8 SadIndex = 0; SadIndex < MAX_SAD_RULES; SadIndex++) {
    const SAD_RULE& Sad = Host->SadRule[SadIndex];
    // The first disabled SAD rule ends the table.
    if (Sad.Enabled == 0) {
      break;
    }
    // Rules are contiguous, each starting one unit past the previous limit. With limits 0x1F and
    // 0x3F, rule 1 starts at 0x20 with Length 0x20, so RuleStart + Length is its limit + 1.
    const UINT32 RuleStart = Start;
    const UINT32 Length = Sad.Limit - RuleStart + 1;
    Start = Sad.Limit + 1;
    // Non-DRAM rules still advance Start, so later rules keep their true start.
    if (Sad.Attribute != 0) {
      continue;
    }
    const UINT8 FirstSocket = NodeSocket(Host->SadTarget[SadIndex][0]);
    const UINT8 FirstHomeAgent = NodeHomeAgent(Host->SadTarget[SadIndex][0]);
    if (FirstSocket >= MAX_SOCKETS) {
      return EFI_UNSUPPORTED;
    }
    const HOME_AGENT_INFO& First = Host->SocketInfo[FirstSocket].HomeAgentInfo[FirstHomeAgent];
    // Finds the first TAD rule of the first target that ends inside this SAD span. The search
    // stops at an invalid rule or at one past the SAD limit. For span 0x00..0x1F with TAD limits
    // 0x0F and 0x1F, rule 0 is found.
    UINT32 Found = MAX_TAD_RULES;
    for (UINT32 TadIndex = 0; TadIndex < MAX_TAD_RULES; TadIndex++) {
      const TAD_RULE& Tad = First.TadRule[TadIndex];
      if (Tad.Valid == 0 || Tad.Limit >= RuleStart + Length) {
        break;
      }
      if (Tad.Limit >= RuleStart) {
        Found = TadIndex;
        break;
      }
    }
    // A DRAM SAD rule with no TAD rule ending inside it leaves the map unusable.
    if (Found == MAX_TAD_RULES) {
      return EFI_NOT_READY;
    }
    // SocketWays is a log2, so a field of 1 walks the first two SAD targets.
    const UINT32 SocketWays = 1U << (First.TadRule[Found].SocketWays & 3);
    TRACE("(dbg) S%dSad%d skt_ways %d\n", FirstSocket, SadIndex, SocketWays);

    for (UINT32 Way = 0; Way < SocketWays; Way++) {
      const UINT8 Target = Host->SadTarget[SadIndex][Way];
      const UINT8 Socket = NodeSocket(Target);
      const UINT8 HomeAgent = NodeHomeAgent(Target);
      if (Socket >= MAX_SOCKETS) {
        return EFI_UNSUPPORTED;
      }
      const HOME_AGENT_INFO& Ha = Host->SocketInfo[Socket].HomeAgentInfo[HomeAgent];
      // Each TAD rule of this home agent that ends inside the SAD span adds one segment per
      // channel position, from 0 through ChannelWays.
      for (UINT8 TadIndex = 0; TadIndex < MAX_TAD_RULES; TadIndex++) {
        const TAD_RULE& Tad = Ha.TadRule[TadIndex];
        if (Tad.Valid == 0 || Tad.Limit >= RuleStart + Length) {
          break;
        }
        if (Tad.Limit < RuleStart) {
          continue;
        }
        TRACE("(dbg) S%dSad%d i_sad_skt %d i_tad %d tad_ways %d\n", Socket, SadIndex, Way, TadIndex,
              Tad.ChannelWays + 1);
        for (UINT8 Position = 0; Position <= (Tad.ChannelWays & 3); Position++) {
          AddChannelTadSegment(Host, SadIndex, Socket, HomeAgent, TadIndex, Position);
        }
      }
    }
  }

  // RIR segments: every rank of every rule, with the rank's size accumulated.
  for (UINT8 Socket = 0; Socket < MAX_SOCKETS; Socket++) {
    if (Host->SocketPresent[Socket] == 0) {
      continue;
    }
    const SOCKET_INFO& Info = Host->SocketInfo[Socket];
    for (UINT8 HomeAgent = 0; HomeAgent < Info.HomeAgentCount && HomeAgent < MAX_HOME_AGENTS;
         HomeAgent++) {
      for (UINT8 Channel = 0; Channel < MAX_CHANNELS; Channel++) {
        const CHANNEL_INFO& Ch = Info.HomeAgentInfo[HomeAgent].ChannelInfo[Channel];
        UINT32 RirStart = 0;
        // A channel's rank rules are contiguous in 512 MiB units, and the first invalid rule ends
        // that channel's table.
        for (UINT8 Rule = 0; Rule < MAX_RIR_RULES && Ch.RirValid[Rule] != 0; Rule++) {
          const UINT32 Length = Ch.RirLimit[Rule] - RirStart + 1;
          RirStart = Ch.RirLimit[Rule] + 1U;
          // Each interleave entry adds one segment; RirWays 2 gives entries 0 to 3.
          for (UINT8 Entry = 0; Entry < (1U << (Ch.RirWays[Rule] & 3)); Entry++) {
            AddRirSegment(Host, Socket, HomeAgent, Channel, Rule, Entry, Length);
          }
        }
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS SystemToChannel(const HOST* Host, UINT64 SystemAddress, UINT8 Socket, UINT8 HomeAgent,
                           UINT8* Channel, UINT64* ChannelAddress) {
  if (Socket >= MAX_SOCKETS || HomeAgent >= MAX_HOME_AGENTS) {
    return EFI_DEVICE_ERROR;
  }
  const HOME_AGENT_INFO& Ha = Host->SocketInfo[Socket].HomeAgentInfo[HomeAgent];
  if (Ha.Enabled == 0) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 TadIndex = 0;
  // Takes the first TAD rule whose limit in 64 MiB units is at or above the address's unit. Valid
  // is not consulted here.
  while (TadIndex < MAX_TAD_RULES && Ha.TadRule[TadIndex].Limit < (SystemAddress >> 26)) {
    TadIndex++;
  }
  if (TadIndex == MAX_TAD_RULES) {
    return EFI_NOT_FOUND;
  }
  const TAD_RULE& Tad = Ha.TadRule[TadIndex];
  const UINT32 SocketShift = Tad.SocketWays & 3;
  const UINT32 ChannelWays = Tad.ChannelWays & 3;
  UINT64 Position;
  if (ChannelWays == 2) {
    Position = (SystemAddress >> (SocketShift + 6)) % 3;
  } else {
    Position = (SystemAddress >> (SocketShift + 6)) & 3;
    if (Ha.ChannelHash != 0) {
      Position ^= ChannelHashBits(SystemAddress);
    }
    Position %= ChannelWays + 1;
  }
  const UINT8 Target = Ha.TadTarget[TadIndex][Position] & 3;
  const UINT64 Offset = static_cast<UINT64>(Ha.TadChannelOffset[TadIndex][Target]) << 26;
  // The line index is divided by channels times socket ways. Continuing with offset 0, 0x41 / 2 =
  // 0x20, so the channel address is 0x800.
  const UINT64 Line = ((SystemAddress - Offset) >> 6) / ((ChannelWays + 1ULL) << SocketShift);
  *Channel = Target;
  *ChannelAddress = (Line << 6) | (SystemAddress & 0x3F);
  return EFI_SUCCESS;
}

EFI_STATUS ChannelToRank(const HOST* Host, UINT64 ChannelAddress, UINT8 Socket, UINT8 HomeAgent,
                         UINT8 Channel, UINT8* Rank, UINT64* RankAddress) {
  if (Socket >= MAX_SOCKETS || HomeAgent >= MAX_HOME_AGENTS || Channel >= MAX_CHANNELS) {
    return EFI_NOT_FOUND;
  }
  const HOME_AGENT_INFO& Ha = Host->SocketInfo[Socket].HomeAgentInfo[HomeAgent];
  const CHANNEL_INFO& Ch = Ha.ChannelInfo[Channel];
  const UINT32 Shift = RankShift(Ha);
  UINT32 Rule = 0;
  // RIR limits are in 512 MiB units, hence the shift by 29.
  while (Rule < MAX_RIR_RULES && Ch.RirLimit[Rule] < (ChannelAddress >> 29)) {
    Rule++;
  }
  if (Rule == MAX_RIR_RULES) {
    return EFI_NOT_FOUND;
  }
  const UINT32 WayShift = Ch.RirWays[Rule] & 3;
  const UINT64 Entry = (ChannelAddress >> Shift) & ((1ULL << WayShift) - 1);
  // RirOffset is in 64 MiB units; shifting it by 26 - Shift expresses it in granules of 2^Shift
  // bytes.
  const UINT64 Offset = static_cast<UINT64>(Ch.RirOffset[Rule][Entry]) << (26 - Shift);
  const UINT64 Line = ((ChannelAddress >> Shift) >> WayShift) - Offset;
  *Rank = static_cast<UINT8>(Ch.RirTarget[Rule][Entry] & 0xFF);
  *RankAddress = (ChannelAddress & ((1ULL << Shift) - 1)) | (Line << Shift);
  return EFI_SUCCESS;
}

EFI_STATUS SystemToRank(const HOST* Host, UINT64 SystemAddress, UINT8* Socket, UINT8* HomeAgent,
                        UINT8* Channel, UINT8* Rank, UINT64* RankAddress) {
  UINT32 SadIndex = 0;
  // Disabled SAD rules are skipped here, whereas ChannelToSystem stops at the first one.
  while (SadIndex < MAX_SAD_RULES && (Host->SadRule[SadIndex].Enabled == 0 ||
                                      Host->SadRule[SadIndex].Limit < (SystemAddress >> 26))) {
    SadIndex++;
  }
  if (SadIndex == MAX_SAD_RULES) {
    return EFI_NOT_FOUND;
  }
  // Mode 1 uses address bits 8:6 as the target index; the other mode XORs them with bits 18:16.
  // Address 0x10040 gives index 1 in mode 1 and 1 ^ 1 = 0 otherwise.
  const UINT64 Index = Host->SadRule[SadIndex].InterleaveMode == 1
                           ? (SystemAddress >> 6) & 7
                           : ((SystemAddress >> 6) ^ (SystemAddress >> 16)) & 7;
  const UINT8 Target = Host->SadTarget[SadIndex][Index];
  *Socket = NodeSocket(Target);
  *HomeAgent = NodeHomeAgent(Target);

  UINT64 ChannelAddress = 0;
  EFI_STATUS Status =
      SystemToChannel(Host, SystemAddress, *Socket, *HomeAgent, Channel, &ChannelAddress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ChannelToRank(Host, ChannelAddress, *Socket, *HomeAgent, *Channel, Rank, RankAddress);
}

UINT64 RankToChannel(const HOST* Host, UINT8 Socket, UINT8 HomeAgent, UINT8 Channel, UINT8 Rank,
                     UINT64 RankAddress) {
  // The indices may come from a caller outside this module (the SMM service takes them from a
  // mailbox): they must name a record.
  if (Socket >= MAX_SOCKETS || HomeAgent >= MAX_HOME_AGENTS || Channel >= MAX_CHANNELS ||
      Rank >= MAX_RANKS) {
    return NO_SYSTEM_ADDRESS;
  }
  const UINT32 Shift = RankShift(Host->SocketInfo[Socket].HomeAgentInfo[HomeAgent]);
  const RANK_RECORD& Record = Host->ReverseMap[Socket].Channel[HomeAgent][Channel].RankRecord[Rank];
  for (UINT32 Index = 0; Index < MAX_RIR_RULES; Index++) {
    const RIR_SEGMENT& Segment = Record.RirSegment[Index];
    if (Segment.Valid == 0) {
      continue;
    }
    // Only the low 16 bits of the offset are used. This inverts ChannelToRank: rank address 0x400
    // with shift 6, ways 1 and WayIndex 0 gives (0x10 << 1) << 6 = 0x800.
    const UINT64 Offset = static_cast<UINT64>(Segment.Offset & 0xFFFF) << (26 - Shift);
    const UINT64 Address =
        (((Offset + (RankAddress >> Shift)) << (Segment.Ways & 3)) + Segment.WayIndex) << Shift;
    // The first valid segment whose rebuilt address stays within its rule limit (512 MiB units)
    // gives the result.
    if ((Address >> 29) <= Segment.Limit) {
      return Address | (RankAddress & ((1ULL << Shift) - 1));
    }
  }
  return NO_SYSTEM_ADDRESS;
}

UINT64 ChannelToSystem(const HOST* Host, UINT8 Socket, UINT8 HomeAgent, UINT8 Channel,
                       UINT64 ChannelAddress) {
  if (Socket >= MAX_SOCKETS || HomeAgent >= MAX_HOME_AGENTS || Channel >= MAX_CHANNELS) {
    return NO_SYSTEM_ADDRESS;
  }
  const HOME_AGENT_INFO& Ha = Host->SocketInfo[Socket].HomeAgentInfo[HomeAgent];
  const REVERSE_MAP_CHANNEL& Ch = Host->ReverseMap[Socket].Channel[HomeAgent][Channel];
  const UINT8 NodeId = Ha.NodeId;
  for (UINT32 Index = 0; Index < MAX_TAD_RULES; Index++) {
    const CHANNEL_TAD_SEGMENT& Segment = Ch.ChannelTadSegment[Index];
    if (Segment.Valid == 0) {
      continue;
    }
    const UINT32 SocketShift = Segment.SocketWays & 3;
    const UINT64 Ways = (Segment.ChannelWays & 3) + 1ULL;
    // This reverses the division in SystemToChannel: the line-aligned channel address is scaled by
    // socket and channel ways, and the TAD offset is added back. Channel address 0x800 with two
    // channels gives 0x1000.
    UINT64 Address = (ChannelAddress & ~0x3FULL) * (1ULL << SocketShift) * Ways +
                     (static_cast<UINT64>(Segment.Offset) << 26);
    // Segments whose TAD rule ends below the address are skipped. The first segment that holds the
    // address decides the result, and a later mismatch returns NO_SYSTEM_ADDRESS without trying
    // further segments.
    if ((Address >> 26) > Segment.Limit) {
      continue;
    }
    Address |= ChannelAddress & 0x3F;

    UINT64 Position;
    if (Ways == 3) {
      // A three-way position comes from ChannelIndex minus OffsetHi, scaled by the socket ways,
      // modulo 3. Adding 3 keeps the difference non-negative for OffsetHi up to 3.
      Position = ((Segment.ChannelIndex - Segment.OffsetHi + 3ULL) * (1ULL << SocketShift)) % 3;
    } else {
      Position = Segment.ChannelIndex;
      if (Ha.ChannelHash != 0) {
        // The hash is taken from the address built so far, before the position bits are added.
        Position ^= ChannelHashBits(Address);
      }
      Position %= Ways;
    }
    // Continuing the example, position 1 at shift 6 turns 0x1000 into 0x1040.
    Address += Position << (SocketShift + 6);

    // The SAD rule of the address must interleave to this home agent.
    UINT32 SadIndex = 0;
    // This search stops at the first disabled rule, which then counts as no match.
    while (SadIndex < MAX_SAD_RULES && Host->SadRule[SadIndex].Enabled != 0 &&
           Host->SadRule[SadIndex].Limit < (Address >> 26)) {
      SadIndex++;
    }
    if (SadIndex == MAX_SAD_RULES || Host->SadRule[SadIndex].Enabled == 0) {
      return NO_SYSTEM_ADDRESS;
    }
    const UINT8* Targets = Host->SadTarget[SadIndex];
    BOOLEAN Listed = FALSE;
    // The home agent must appear among all eight targets of that rule, matched by the node id that
    // ReadHomeAgent derived.
    for (UINT32 Way = 0; Way < MAX_SAD_TARGETS; Way++) {
      Listed = Listed || Targets[Way] == NodeId;
    }
    if (!Listed) {
      return NO_SYSTEM_ADDRESS;
    }
    const UINT64 Line = (Address >> 6) & 7;
    const UINT64 High = (Address >> 16) & 7;
    // Fills the socket bits from 6 up to 6 + SocketShift with a way whose upper bits agree with
    // the channel bits already placed. With SocketShift 1, bits 8:6 = 2 and this node at way 3: 3
    // >> 1 equals 2 >> 1, so bits 8:6 become 3.
    for (UINT64 Way = 0; Way < MAX_SAD_TARGETS; Way++) {
      if (Targets[Way] != NodeId) {
        continue;
      }
      if (Host->SadRule[SadIndex].InterleaveMode == 1) {
        if ((Way >> SocketShift) == (Line >> SocketShift)) {
          return Address | (Way << 6);
        }
      } else if (((High ^ Way) >> SocketShift) == (Line >> SocketShift)) {
        return Address | ((High ^ Way) << 6);
      }
    }
    return NO_SYSTEM_ADDRESS;
  }
  return NO_SYSTEM_ADDRESS;
}

UINT64 RankToSystem(const HOST* Host, UINT8 Socket, UINT8 HomeAgent, UINT8 Channel, UINT8 Rank,
                    UINT64 RankAddress) {
  const UINT64 ChannelAddress = RankToChannel(Host, Socket, HomeAgent, Channel, Rank, RankAddress);
  // No rank segment holds the address. All ones fed on would wrap into a real system address.
  if (ChannelAddress == NO_SYSTEM_ADDRESS) {
    return NO_SYSTEM_ADDRESS;
  }
  return ChannelToSystem(Host, Socket, HomeAgent, Channel, ChannelAddress);
}

EFI_STATUS VerifyRankRoundTrip(const HOST* Host) {
  BOOLEAN Failed = FALSE;
  for (UINT8 Socket = 0; Socket < MAX_SOCKETS; Socket++) {
    const REVERSE_MAP_SOCKET& Map = Host->ReverseMap[Socket];
    if (Map.Used == 0) {
      continue;
    }
    const UINT8 HomeAgents = Host->SocketInfo[Socket].HomeAgentCount;
    for (UINT8 HomeAgent = 0; HomeAgent < HomeAgents && HomeAgent < MAX_HOME_AGENTS; HomeAgent++) {
      for (UINT8 Channel = 0; Channel < MAX_CHANNELS; Channel++) {
        const REVERSE_MAP_CHANNEL& Ch = Map.Channel[HomeAgent][Channel];
        if (Ch.Used == 0) {
          continue;
        }
        for (UINT8 Rank = 0; Rank < MAX_RANKS; Rank++) {
          if (Ch.RankRecord[Rank].Used == 0) {
            continue;
          }
          // The rank's first and last byte.
          const UINT64 Ends[2] = {0, (static_cast<UINT64>(Ch.RankRecord[Rank].Size) << 26) - 1};
          for (UINT64 RankAddress : Ends) {
            // A NO_SYSTEM_ADDRESS result lies above every 20-bit SAD limit. SystemToRank then
            // returns EFI_NOT_FOUND, and the rank counts as failed.
            const UINT64 System = RankToSystem(Host, Socket, HomeAgent, Channel, Rank, RankAddress);
            UINT8 S = 0xFF, H = 0xFF, C = 0xFF, R = 0xFF;
            UINT64 Back = 0;
            const EFI_STATUS Status = SystemToRank(Host, System, &S, &H, &C, &R, &Back);
            if (EFI_ERROR(Status) || S != Socket || H != HomeAgent || C != Channel || R != Rank ||
                Back != RankAddress) {
              // Failures are recorded rather than returned, so every rank end is still translated.
              Failed = TRUE;
            }
          }
        }
      }
    }
  }
  return Failed ? EFI_NOT_READY : EFI_SUCCESS;
}
