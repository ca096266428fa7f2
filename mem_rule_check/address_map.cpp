// Reads the memory controller's decode registers into HOST and prints the rule tables.
#include "mem_rule_check/address_map.h"

#include "common/console_print.h"
#include "common/hw_access.h"
#include "common/memory.h"
#include "common/pci_express.h"

// Where the registers live. Everything but the I/O hub is on a socket's uncore bus.
#define MSR_BUS_NUMBERS 0x300

// SAD device 15 and PCU device 30 are read on each socket's uncore bus; IIO device 5 is read on
// the I/O hub bus from the MSR instead.
#define SAD_DEVICE 15
#define SAD_FUNCTION 4
// Each SAD rule has an 8-byte slot: the rule dword at 0x60 + 8 * Index and its interleave list 4
// bytes later, so rule 2 is at 0x70 and its list at 0x74.
#define SAD_DRAM_RULE(Index) (0x60 + 8 * (Index))
#define SAD_INTERLEAVE_LIST(Index) (0x64 + 8 * (Index))
#define NODE_ID_FUNCTION 5
#define NODE_ID_REGISTER 0xF4
#define PCU_DEVICE 30
#define PCU_FUNCTION 3
#define PCU_CAPABILITY 0x9C
#define HA_DEVICE 18
// TAD rules are one dword each, packed 4 bytes apart; the last of the twelve, rule 11, is at 0x40
// + 44 = 0x6C.
#define HA_TAD_RULE(Index) (0x40 + 4 * (Index))
#define HA_MODE 0x80
#define HA_CONTROL 0x84
#define HA_SOCKET 0x90
#define MC_DEVICE_0 19
#define MC_DEVICE_1 22
#define MC_PAGE_POLICY 0x7C
#define MC_FLAGS 0x90
#define CHANNEL_TAD_OFFSET(Index) (0x90 + 4 * (Index))
#define CHANNEL_RIR_RULE(Index) (0x108 + 4 * (Index))
// Each RIR rule has eight entry dwords. Entry (Rule, Entry) is at 0x120 + 4 * (8 * Rule + Entry),
// so rule 1 entry 3 is at 0x120 + 4 * 11 = 0x14C.
#define CHANNEL_RIR_ENTRY(Rule, Entry) (0x120 + 4 * (8 * (Rule) + (Entry)))
#define IIO_DEVICE 5
#define IIO_FUNCTION 0
#define IIO_LOW_MEMORY 0x90

// These are compared with the whole dword at configuration offset 0 of the SAD function, so both
// 16-bit halves must match.
#define SAD_ID_HASWELL 0x2FFC8086U
#define SAD_ID_BROADWELL 0x6FFC8086U

// Returns Value[High:Low] right-aligned; for example, Bits(0xABCD, 7, 4) = 0xC. The mask shifts 1U
// by the field width, so High - Low + 1 must stay below 32. Every call here uses at most 20 bits.
static UINT32 Bits(UINT32 Value, UINT32 High, UINT32 Low) {
  return (Value >> Low) & ((1U << (High - Low + 1)) - 1);
}

// Socket number of a node id: bits 1:0 are socket bits 1:0, bit 3 is socket bit 2.
static UINT8 NodeSocket(UINT32 NodeId) {
  // Node id 6 gives (3 & 4) | 2 = socket 2. Ids 8 to 15 give sockets 4 to 7, so a result can
  // exceed MAX_SOCKETS.
  return static_cast<UINT8>(((NodeId >> 1) & 4) | (NodeId & 3));
}

EFI_STATUS DiscoverSockets(HOST* Host) {
  // The I/O hub bus is taken from bits 7:0 and the uncore bus from bits 15:8.
  const UINT64 Buses = AsmReadMsr64(MSR_BUS_NUMBERS);
  const UINT32 IioBus = static_cast<UINT32>(Buses & 0xFF);
  const UINT32 UncoreBus = static_cast<UINT32>((Buses >> 8) & 0xFF);

  // This bus is accepted only if its node id decodes to socket 0, because the arithmetic below
  // treats it as the last bus of socket 0's share.
  if (NodeSocket(PciRead32(UncoreBus, SAD_DEVICE, NODE_ID_FUNCTION, NODE_ID_REGISTER)) != 0) {
    return EFI_UNSUPPORTED;
  }

  const UINT32 LowMemory = PciRead32(IioBus, IIO_DEVICE, IIO_FUNCTION, IIO_LOW_MEMORY);
  // Bits 31:26 give the top of low memory in 64 MiB units, the same unit as FourGiB: 64 units of
  // 64 MiB make 4 GiB.
  Host->LowMemoryTop = Bits(LowMemory, 31, 26);
  Host->FourGiB = 64;
  // The gap below 4 GiB is rounded down to a multiple of 4 units (256 MiB). A top of 48 gives 16;
  // a top of 49 gives 15 & ~3 = 12.
  Host->LowGap = (64 - Host->LowMemoryTop) & ~3U;

  // The bus range is split evenly; each socket's uncore bus is the last of its share.
  switch (UncoreBus) {
  case 0x3F:
    Host->SocketCount = 4;
    break;
  case 0x7F:
    Host->SocketCount = 2;
    break;
  case 0xFF:
    Host->SocketCount = 1;
    break;
  default:
    // Any other bus leaves SocketCount at 0. The loop then does nothing, slot 0 is marked absent
    // and the call still succeeds, so ReadSadRules is what returns EFI_DEVICE_ERROR.
    Host->SocketCount = 0;
    break;
  }
  for (UINT32 Socket = 0; Socket < Host->SocketCount; Socket++) {
    Host->SocketPresent[Socket] = 1;
    // Each socket owns UncoreBus + 1 buses. With 0x7F, socket 1 starts at 0x80 and its uncore bus
    // is 0x80 + 0x7F = 0xFF; with 0x3F, socket 3 starts at 0xC0 and also ends at 0xFF.
    Host->SocketBusBase[Socket] = static_cast<UINT8>((UncoreBus + 1) * Socket);
    Host->SocketUncoreBus[Socket] = static_cast<UINT8>((UncoreBus + 1) * Socket + UncoreBus);
    const UINT32 Bus = Host->SocketUncoreBus[Socket];
    const UINT32 Id = PciRead32(Bus, SAD_DEVICE, SAD_FUNCTION, 0x00);
    // A wrong SAD identifier, or a node id that names another socket, stops discovery. Sockets
    // already marked present stay marked.
    if (Id != SAD_ID_HASWELL && Id != SAD_ID_BROADWELL) {
      return EFI_DEVICE_ERROR;
    }
    if (NodeSocket(PciRead32(Bus, SAD_DEVICE, NODE_ID_FUNCTION, NODE_ID_REGISTER)) != Socket) {
      return EFI_DEVICE_ERROR;
    }
  }
  // Only the slot right after the last socket is cleared. Later slots keep what the record held,
  // which ScanAddressMap zeroes beforehand.
  if (Host->SocketCount < MAX_SOCKETS) {
    Host->SocketPresent[Host->SocketCount] = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadSadRules(HOST* Host) {
  UINT32 Socket = 0;
  // SAD rules are read once, from the first present socket, into Host's shared tables rather than
  // per socket.
  while (Socket < MAX_SOCKETS && Host->SocketPresent[Socket] == 0) {
    Socket++;
  }
  if (Socket == MAX_SOCKETS) {
    return EFI_DEVICE_ERROR;
  }
  const UINT32 Bus = Host->SocketUncoreBus[Socket];
  for (UINT32 Index = 0; Index < MAX_SAD_RULES; Index++) {
    const UINT32 Rule = PciRead32(Bus, SAD_DEVICE, SAD_FUNCTION, SAD_DRAM_RULE(Index));
    const UINT32 List = PciRead32(Bus, SAD_DEVICE, SAD_FUNCTION, SAD_INTERLEAVE_LIST(Index));
    SAD_RULE& Sad = Host->SadRule[Index];
    Sad.Enabled = static_cast<UINT8>(Bits(Rule, 0, 0));
    Sad.InterleaveMode = static_cast<UINT8>(Bits(Rule, 1, 1));
    Sad.Attribute = static_cast<UINT8>(Bits(Rule, 3, 2));
    // Limit is bits 25:6, twenty bits in 64 MiB units, and the rule covers that unit inclusively.
    Sad.Limit = Bits(Rule, 25, 6);
    Host->SadA7[Index] = static_cast<UINT8>(Bits(Rule, 26, 26));
    for (UINT32 Target = 0; Target < MAX_SAD_TARGETS; Target++) {
      // Eight 4-bit node ids fill the list dword. Target t is in bits 4t+3:4t, so target 7 is bits
      // 31:28.
      Host->SadTarget[Index][Target] = static_cast<UINT8>(Bits(List, 4 * Target + 3, 4 * Target));
    }
    if (Sad.Enabled != 0) {
      // MemoryTop ends as limit + 1 of the highest-indexed enabled rule. With no enabled rule it
      // keeps its prior value, which is 0 after ScanAddressMap's clear.
      Host->MemoryTop = Sad.Limit + 1;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadHomeAgent(HOST* Host, UINT8 Socket, UINT8 HomeAgent) {
  const UINT32 Bus = Host->SocketUncoreBus[Socket];
  // Home agent 0 uses HA function 0 and memory controller device 19; any other value selects
  // function 4 and device 22.
  const UINT32 HaFunction = HomeAgent == 0 ? 0 : 4;
  const UINT32 McDevice = HomeAgent == 0 ? MC_DEVICE_0 : MC_DEVICE_1;
  SOCKET_INFO& Info = Host->SocketInfo[Socket];
  HOME_AGENT_INFO& Ha = Info.HomeAgentInfo[HomeAgent];

  // This is the inverse of NodeSocket plus bit 2 for the home agent. Socket 1, home agent 1 gives
  // 1 + 4 + 0 = 5, and NodeSocket(5) = 1. ChannelToSystem matches this id against the SAD target
  // lists.
  Ha.NodeId = static_cast<UINT8>((Socket & 3) + 4 * HomeAgent + 2 * (Socket & 4));
  // Bits 30:29 must equal the socket being read. Otherwise EFI_LOAD_ERROR is returned with only
  // NodeId filled.
  if (Bits(PciRead32(Bus, HA_DEVICE, HaFunction, HA_SOCKET), 30, 29) != Socket) {
    return EFI_LOAD_ERROR;
  }

  Ha.ClosedPage = static_cast<UINT8>(Bits(PciRead32(Bus, McDevice, 0, MC_PAGE_POLICY), 0, 0));
  Ha.McFlag90 = static_cast<UINT8>(Bits(PciRead32(Bus, McDevice, 1, MC_FLAGS), 0, 0));
  const UINT32 Mode = PciRead32(Bus, HA_DEVICE, HaFunction, HA_MODE);
  Ha.HaMode80 = static_cast<UINT8>(Bits(Mode, 6, 5));
  Ha.HaFlag80 = static_cast<UINT8>(Bits(Mode, 7, 7));
  const UINT32 Control = PciRead32(Bus, HA_DEVICE, HaFunction, HA_CONTROL);
  Ha.ChannelHash = static_cast<UINT8>(Bits(Control, 21, 21));
  Ha.HaFlag84 = static_cast<UINT8>(Bits(Control, 22, 22));

  // A rule is valid while the limits rise; the rule before rule 0 counts as limit 0.
  UINT32 PreviousLimit = 0;
  for (UINT32 Index = 0; Index < MAX_TAD_RULES; Index++) {
    const UINT32 Value = PciRead32(Bus, HA_DEVICE, HaFunction, HA_TAD_RULE(Index));
    TAD_RULE& Tad = Ha.TadRule[Index];
    Tad.Limit = Bits(Value, 31, 12);
    Tad.SocketWays = static_cast<UINT8>(Bits(Value, 11, 10));
    Tad.ChannelWays = static_cast<UINT8>(Bits(Value, 9, 8));
    for (UINT32 Way = 0; Way < MAX_TAD_WAYS; Way++) {
      // The four 2-bit channel targets are in bits 7:0, with way w in bits 2w+1:2w.
      Ha.TadTarget[Index][Way] = static_cast<UINT8>(Bits(Value, 2 * Way + 1, 2 * Way));
    }
    // PreviousLimit follows every rule, valid or not. Limits 0x10, 0x10, 0x30 give Valid 1, 0, 1,
    // and a first rule with limit 0 is invalid.
    Tad.Valid = Tad.Limit > PreviousLimit ? 1 : 0;
    PreviousLimit = Tad.Limit;
  }

  // Haswell packs the rank fields lower than Broadwell.
  const BOOLEAN Haswell = Host->CpuSignature == CPU_SIGNATURE_HASWELL_EP;
  // The RIR limit is read from bit 1 upward: bits 11:1 on Haswell-EP, and bits 13:1 for both
  // Broadwell signatures.
  const UINT32 LimitMask = Haswell ? 0x7FF : 0x1FFF;
  for (UINT32 Channel = 0; Channel < Info.ChannelsPerHomeAgent; Channel++) {
    // Channel c is read from function 2 + c of the memory controller device. ScanAddressMap must
    // set ChannelsPerHomeAgent before this call.
    const UINT32 Function = 2 + Channel;
    CHANNEL_INFO& Ch = Ha.ChannelInfo[Channel];
    for (UINT32 Index = 0; Index < MAX_TAD_RULES; Index++) {
      const UINT32 Value = PciRead32(Bus, McDevice, Function, CHANNEL_TAD_OFFSET(Index));
      // For each rule, the channel's TAD offset is bits 25:6 in 64 MiB units; bits 29:28 are kept
      // separately as the high part.
      Ha.TadChannelOffset[Index][Channel] = Bits(Value, 25, 6);
      Ha.TadChannelOffsetHi[Index][Channel] = static_cast<UINT8>(Bits(Value, 29, 28));
    }
    for (UINT32 Rule = 0; Rule < MAX_RIR_RULES; Rule++) {
      const UINT32 Value = PciRead32(Bus, McDevice, Function, CHANNEL_RIR_RULE(Rule));
      Ch.RirValid[Rule] = static_cast<UINT8>(Bits(Value, 31, 31));
      Ch.RirWays[Rule] = static_cast<UINT8>(Bits(Value, 29, 28));
      Ch.RirLimit[Rule] = static_cast<UINT16>((Value >> 1) & LimitMask);
      for (UINT32 Entry = 0; Entry < MAX_RIR_WAYS; Entry++) {
        const UINT32 Way = PciRead32(Bus, McDevice, Function, CHANNEL_RIR_ENTRY(Rule, Entry));
        Ch.RirTarget[Rule][Entry] = Haswell ? Bits(Way, 19, 16) : Bits(Way, 23, 20);
        Ch.RirOffset[Rule][Entry] = Haswell ? Bits(Way, 15, 2) : Bits(Way, 17, 2);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckAddressMapConfiguration(const HOST* Host) {
  // The scan stops at the first disabled SAD rule, so SadA7 is not checked after it.
  for (UINT32 Index = 0; Index < MAX_SAD_RULES && Host->SadRule[Index].Enabled != 0; Index++) {
    if (Host->SadA7[Index] != 0) {
      return EFI_NOT_READY;
    }
  }
  for (UINT32 Socket = 0; Socket < MAX_SOCKETS; Socket++) {
    if (Host->SocketPresent[Socket] == 0) {
      continue;
    }
    for (UINT32 HomeAgent = 0; HomeAgent < MAX_HOME_AGENTS; HomeAgent++) {
      const HOME_AGENT_INFO& Ha = Host->SocketInfo[Socket].HomeAgentInfo[HomeAgent];
      // Absent home agents, and those whose first TAD rule is invalid, are not checked.
      if (Ha.Enabled == 0 || Ha.TadRule[0].Valid == 0) {
        continue;
      }
      // Only closed-page mode with the other four captured flags clear is accepted. ChannelHash is
      // not restricted because SystemToChannel and ChannelToSystem apply it.
      if (Ha.ClosedPage != 1 || Ha.HaMode80 != 0 || Ha.HaFlag80 != 0 || Ha.McFlag90 != 0 ||
          Ha.HaFlag84 != 0) {
        return EFI_NOT_READY;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ScanAddressMap(HOST* Host) {
  // Everything later reads zero as absent, disabled or empty: the SocketPresent scan, the Used and
  // Valid flags of the reverse map, and the Record.Size sums.
  ZeroMem(Host, sizeof(HOST));

  UINT32 Eax = 0;
  AsmCpuidEx(1, 0, &Eax, nullptr, nullptr, nullptr);
  // Dropping EAX bits 3:0, the stepping, lets any stepping of the three supported parts match.
  const UINT32 Signature = Eax >> 4;
  if (Signature != CPU_SIGNATURE_HASWELL_EP && Signature != CPU_SIGNATURE_BROADWELL_EP &&
      Signature != CPU_SIGNATURE_BROADWELL_DE) {
    return EFI_UNSUPPORTED;
  }
  // This is stored before ReadHomeAgent, which picks the RIR field layout from it.
  Host->CpuSignature = static_cast<UINT16>(Signature);

  EFI_STATUS Status = DiscoverSockets(Host);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReadSadRules(Host);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINT8 Socket = 0; Socket < MAX_SOCKETS; Socket++) {
    if (Host->SocketPresent[Socket] == 0) {
      continue;
    }
    SOCKET_INFO& Info = Host->SocketInfo[Socket];
    const UINT32 Capability =
        PciRead32(Host->SocketUncoreBus[Socket], PCU_DEVICE, PCU_FUNCTION, PCU_CAPABILITY);
    // Bit 29 set means two home agents of two channels each; clear means one home agent with four
    // channels.
    const BOOLEAN TwoHomeAgents = Bits(Capability, 29, 29) != 0;
    Info.HomeAgentCount = TwoHomeAgents ? 2 : 1;
    Info.ChannelsPerHomeAgent = TwoHomeAgents ? 2 : 4;
    for (UINT8 HomeAgent = 0; HomeAgent < MAX_HOME_AGENTS; HomeAgent++) {
      HOME_AGENT_INFO& Ha = Info.HomeAgentInfo[HomeAgent];
      // Unused home-agent slots are disabled explicitly, so SystemToChannel and the configuration
      // check skip them.
      if (HomeAgent >= Info.HomeAgentCount) {
        Ha.Enabled = 0;
        continue;
      }
      // Enabled is set before the read. If ReadHomeAgent fails, the slot stays enabled with partly
      // filled fields and the scan returns.
      Ha.Enabled = 1;
      Status = ReadHomeAgent(Host, Socket, HomeAgent);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }

  // This runs only after every present home agent is read. BuildReverseMap then fills the reverse
  // map zeroed at the start, and VerifyRankRoundTrip walks it.
  Status = CheckAddressMapConfiguration(Host);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BuildReverseMap(Host);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return VerifyRankRoundTrip(Host);
}

VOID DumpAddressMap(const HOST* Host) {
  // All twenty SAD rows are printed, enabled or not. CheckMemRules calls this even after a failed
  // scan, so rows show whatever was filled.
  for (UINT32 Index = 0; Index < MAX_SAD_RULES; Index++) {
    const UINT8* T = Host->SadTarget[Index];
    ConsolePrint("%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t\n", T[0], T[1], T[2], T[3], T[4], T[5], T[6],
                 T[7]);
  }
  for (UINT32 Socket = 0; Socket < MAX_SOCKETS; Socket++) {
    if (Host->SocketPresent[Socket] == 0) {
      continue;
    }
    const SOCKET_INFO& Info = Host->SocketInfo[Socket];
    for (UINT32 HomeAgent = 0; HomeAgent < Info.HomeAgentCount && HomeAgent < MAX_HOME_AGENTS;
         HomeAgent++) {
      const HOME_AGENT_INFO& Ha = Info.HomeAgentInfo[HomeAgent];
      for (UINT32 Rule = 0; Rule < MAX_TAD_RULES; Rule++) {
        const UINT8* T = Ha.TadTarget[Rule];
        const UINT8* Hi = Ha.TadChannelOffsetHi[Rule];
        ConsolePrint("%d-%d-%x\t%d-%d-%x\t%d-%d-%x\t%d-%d-%x\t\n", T[0], Hi[0],
                     Ha.TadChannelOffset[Rule][0], T[1], Hi[1], Ha.TadChannelOffset[Rule][1], T[2],
                     Hi[2], Ha.TadChannelOffset[Rule][2], T[3], Hi[3],
                     Ha.TadChannelOffset[Rule][3]);
      }
      // All four channel slots are printed even with two channels per home agent; channels that
      // were not read print as zeros.
      for (UINT32 Channel = 0; Channel < MAX_CHANNELS; Channel++) {
        const CHANNEL_INFO& Ch = Ha.ChannelInfo[Channel];
        for (UINT32 Rule = 0; Rule < MAX_RIR_RULES; Rule++) {
          UINT32 T[MAX_RIR_WAYS];
          UINT32 O[MAX_RIR_WAYS];
          for (UINT32 Entry = 0; Entry < MAX_RIR_WAYS; Entry++) {
            T[Entry] = Ch.RirTarget[Rule][Entry];
            O[Entry] = Ch.RirOffset[Rule][Entry];
          }
          ConsolePrint("%d-%x\t%d-%x\t%d-%x\t%d-%x\t%d-%x\t%d-%x\t%d-%x\t%d-%x\t\n", T[0], O[0],
                       T[1], O[1], T[2], O[2], T[3], O[3], T[4], O[4], T[5], O[5], T[6], O[6], T[7],
                       O[7]);
        }
      }
    }
  }
}
