// The memory controller's address map: the HOST record that the decode fills from the uncore
// registers of Haswell-EP, Broadwell-EP and Broadwell-DE processors, and the translation between
// system addresses and (socket, home agent, channel, rank, rank address).
//
// HOST is also the record a memory-test client hands to the SMM memory-test service, so its
// layout is fixed byte for byte; every offset below is checked at compile time.
#pragma once

#include <cstddef>

#include "uefi/base.h"

#define MAX_SOCKETS 4
#define MAX_HOME_AGENTS 2
#define MAX_CHANNELS 4
#define MAX_RANKS 16
#define MAX_SAD_RULES 20
#define MAX_SAD_TARGETS 8
#define MAX_TAD_RULES 12
#define MAX_TAD_WAYS 4
#define MAX_RIR_RULES 5
#define MAX_RIR_WAYS 8

// Processor signatures (CPUID leaf 1 EAX >> 4) whose uncore this decode knows.
#define CPU_SIGNATURE_HASWELL_EP 0x306F
#define CPU_SIGNATURE_BROADWELL_EP 0x406F
#define CPU_SIGNATURE_BROADWELL_DE 0x5066

// No translation (RankToSystem and its parts).
#define NO_SYSTEM_ADDRESS (~static_cast<UINT64>(0))

#pragma pack(push, 1)

struct TAD_RULE {
  UINT8 Valid;
  UINT32 Limit; // 64 MiB units
  UINT8 Reserved5;
  UINT8 SocketWays;  // log2 of the socket ways
  UINT8 ChannelWays; // channels minus 1
  UINT8 Reserved8[15];
};

struct CHANNEL_INFO {
  UINT8 Reserved0[4];
  UINT8 RirValid[MAX_RIR_RULES];
  UINT8 RirWays[MAX_RIR_RULES];   // log2 of the rank ways
  UINT16 RirLimit[MAX_RIR_RULES]; // 512 MiB units
  UINT32 RirTarget[MAX_RIR_RULES][MAX_RIR_WAYS];
  UINT32 RirOffset[MAX_RIR_RULES][MAX_RIR_WAYS]; // 64 MiB units
};

struct HOME_AGENT_INFO {
  UINT8 Enabled;
  UINT8 NodeId;
  UINT8 Reserved2[2];
  UINT8 TadTarget[MAX_TAD_RULES][MAX_TAD_WAYS];
  UINT8 TadChannelOffsetHi[MAX_TAD_RULES][MAX_CHANNELS];
  UINT32 TadChannelOffset[MAX_TAD_RULES][MAX_CHANNELS]; // 64 MiB units
  TAD_RULE TadRule[MAX_TAD_RULES];
  UINT8 Reserved238;
  UINT8 ClosedPage;
  UINT8 HaMode80;
  UINT8 HaFlag80;
  UINT8 McFlag90;
  UINT8 HaFlag84;
  UINT8 ChannelHash;
  UINT8 Reserved23F;
  CHANNEL_INFO ChannelInfo[MAX_CHANNELS];
};

struct SOCKET_INFO {
  UINT8 HomeAgentCount;
  UINT8 ChannelsPerHomeAgent;
  UINT8 Reserved2[2];
  HOME_AGENT_INFO HomeAgentInfo[MAX_HOME_AGENTS];
};

struct SAD_RULE {
  UINT8 Enabled;
  UINT8 Attribute; // 0 = DRAM
  UINT8 InterleaveMode;
  UINT8 Reserved3;
  UINT32 Limit; // 64 MiB units
  UINT8 Reserved8[4];
};

struct CHANNEL_TAD_SEGMENT {
  UINT8 Valid;
  UINT8 SocketWays;
  UINT8 SadA7;
  UINT8 SadInterleaveMode;
  UINT8 ChannelWays;  // channels minus 1
  UINT8 ChannelIndex; // the channel's position in the TAD rule's target list
  UINT8 OffsetHi;
  UINT8 Reserved7;
  UINT32 Limit;  // the TAD rule's limit
  UINT32 Offset; // the channel's TAD offset
};

struct RIR_SEGMENT {
  UINT8 Valid;
  UINT8 Ways; // log2
  UINT8 WayIndex;
  UINT8 Reserved3;
  UINT16 Limit;
  UINT8 Reserved6[2];
  UINT32 Offset;
  UINT32 Length; // 64 MiB units
};

struct RANK_RECORD {
  UINT8 Used;
  UINT8 Reserved1[3];
  UINT32 Size; // 64 MiB units
  RIR_SEGMENT RirSegment[MAX_RIR_RULES];
};

struct REVERSE_MAP_CHANNEL {
  UINT8 Used;
  UINT8 Reserved1[7];
  CHANNEL_TAD_SEGMENT ChannelTadSegment[MAX_TAD_RULES];
  RANK_RECORD RankRecord[MAX_RANKS];
};

struct REVERSE_MAP_SOCKET {
  UINT8 Used;
  UINT8 Reserved1[3];
  REVERSE_MAP_CHANNEL Channel[MAX_HOME_AGENTS][MAX_CHANNELS];
};

struct HOST {
  UINT8 SocketCount;
  UINT8 SocketPresent[MAX_SOCKETS];
  UINT8 SocketBusBase[MAX_SOCKETS];
  UINT8 SocketUncoreBus[MAX_SOCKETS];
  UINT8 Reserved0D[3];
  SOCKET_INFO SocketInfo[MAX_SOCKETS];
  UINT8 SadA7[MAX_SAD_RULES];
  UINT8 SadTarget[MAX_SAD_RULES][MAX_SAD_TARGETS];
  UINT16 CpuSignature;
  UINT8 Reserved3DD6[2];
  SAD_RULE SadRule[MAX_SAD_RULES];
  UINT32 LowMemoryTop;
  UINT32 LowGap;
  UINT32 FourGiB;
  UINT32 MemoryTop;
  REVERSE_MAP_SOCKET ReverseMap[MAX_SOCKETS];
};

#pragma pack(pop)

static_assert(sizeof(TAD_RULE) == 23, "TadRule");
static_assert(offsetof(TAD_RULE, Limit) == 1 && offsetof(TAD_RULE, SocketWays) == 6 &&
                  offsetof(TAD_RULE, ChannelWays) == 7,
              "TadRule fields");
static_assert(sizeof(CHANNEL_INFO) == 0x158, "ChannelInfo");
static_assert(offsetof(CHANNEL_INFO, RirValid) == 0x004 &&
                  offsetof(CHANNEL_INFO, RirWays) == 0x009 &&
                  offsetof(CHANNEL_INFO, RirLimit) == 0x00E &&
                  offsetof(CHANNEL_INFO, RirTarget) == 0x018 &&
                  offsetof(CHANNEL_INFO, RirOffset) == 0x0B8,
              "ChannelInfo fields");
static_assert(sizeof(HOME_AGENT_INFO) == 0x7A0, "HomeAgentInfo");
static_assert(offsetof(HOME_AGENT_INFO, NodeId) == 0x001 &&
                  offsetof(HOME_AGENT_INFO, TadTarget) == 0x004 &&
                  offsetof(HOME_AGENT_INFO, TadChannelOffsetHi) == 0x034 &&
                  offsetof(HOME_AGENT_INFO, TadChannelOffset) == 0x064 &&
                  offsetof(HOME_AGENT_INFO, TadRule) == 0x124 &&
                  offsetof(HOME_AGENT_INFO, ClosedPage) == 0x239 &&
                  offsetof(HOME_AGENT_INFO, HaMode80) == 0x23A &&
                  offsetof(HOME_AGENT_INFO, HaFlag80) == 0x23B &&
                  offsetof(HOME_AGENT_INFO, McFlag90) == 0x23C &&
                  offsetof(HOME_AGENT_INFO, HaFlag84) == 0x23D &&
                  offsetof(HOME_AGENT_INFO, ChannelHash) == 0x23E &&
                  offsetof(HOME_AGENT_INFO, ChannelInfo) == 0x240,
              "HomeAgentInfo fields");
static_assert(sizeof(SOCKET_INFO) == 0xF44, "SocketInfo");
static_assert(offsetof(SOCKET_INFO, ChannelsPerHomeAgent) == 0x001 &&
                  offsetof(SOCKET_INFO, HomeAgentInfo) == 0x004,
              "SocketInfo fields");
static_assert(sizeof(SAD_RULE) == 12, "SadRule");
static_assert(offsetof(SAD_RULE, Attribute) == 1 && offsetof(SAD_RULE, InterleaveMode) == 2 &&
                  offsetof(SAD_RULE, Limit) == 4,
              "SadRule fields");
static_assert(sizeof(CHANNEL_TAD_SEGMENT) == 16, "ChannelTadSegment");
static_assert(offsetof(CHANNEL_TAD_SEGMENT, SocketWays) == 1 &&
                  offsetof(CHANNEL_TAD_SEGMENT, SadA7) == 2 &&
                  offsetof(CHANNEL_TAD_SEGMENT, SadInterleaveMode) == 3 &&
                  offsetof(CHANNEL_TAD_SEGMENT, ChannelWays) == 4 &&
                  offsetof(CHANNEL_TAD_SEGMENT, ChannelIndex) == 5 &&
                  offsetof(CHANNEL_TAD_SEGMENT, OffsetHi) == 6 &&
                  offsetof(CHANNEL_TAD_SEGMENT, Limit) == 8 &&
                  offsetof(CHANNEL_TAD_SEGMENT, Offset) == 12,
              "ChannelTadSegment fields");
static_assert(sizeof(RIR_SEGMENT) == 16, "RirSegment");
static_assert(offsetof(RIR_SEGMENT, Ways) == 1 && offsetof(RIR_SEGMENT, WayIndex) == 2 &&
                  offsetof(RIR_SEGMENT, Limit) == 4 && offsetof(RIR_SEGMENT, Offset) == 8 &&
                  offsetof(RIR_SEGMENT, Length) == 12,
              "RirSegment fields");
static_assert(sizeof(RANK_RECORD) == 88, "RankRecord");
static_assert(offsetof(RANK_RECORD, Size) == 4 && offsetof(RANK_RECORD, RirSegment) == 8,
              "RankRecord fields");
static_assert(sizeof(REVERSE_MAP_CHANNEL) == 0x648, "ReverseMap channel part");
static_assert(offsetof(REVERSE_MAP_CHANNEL, ChannelTadSegment) == 0x008 &&
                  offsetof(REVERSE_MAP_CHANNEL, RankRecord) == 0x0C8,
              "ReverseMap channel part fields");
static_assert(sizeof(REVERSE_MAP_SOCKET) == 0x3244, "ReverseMap socket part");
static_assert(offsetof(REVERSE_MAP_SOCKET, Channel) == 0x004, "ReverseMap socket part fields");
static_assert(sizeof(HOST) == 0x107E8, "Host is 67,560 bytes");
static_assert(offsetof(HOST, SocketPresent) == 0x0001 && offsetof(HOST, SocketBusBase) == 0x0005 &&
                  offsetof(HOST, SocketUncoreBus) == 0x0009 &&
                  offsetof(HOST, SocketInfo) == 0x0010 && offsetof(HOST, SadA7) == 0x3D20 &&
                  offsetof(HOST, SadTarget) == 0x3D34 && offsetof(HOST, CpuSignature) == 0x3DD4 &&
                  offsetof(HOST, SadRule) == 0x3DD8 && offsetof(HOST, LowMemoryTop) == 0x3EC8 &&
                  offsetof(HOST, LowGap) == 0x3ECC && offsetof(HOST, FourGiB) == 0x3ED0 &&
                  offsetof(HOST, MemoryTop) == 0x3ED4 && offsetof(HOST, ReverseMap) == 0x3ED8,
              "Host fields");

// Decode (the register reads are the only hardware accesses; nothing is written).

// Fills Host from the registers, checks that the configuration is one the translation
// supports, builds the reverse map and verifies it. Host keeps what was filled up to a failure.
EFI_STATUS ScanAddressMap(HOST* Host);
EFI_STATUS DiscoverSockets(HOST* Host);
EFI_STATUS ReadSadRules(HOST* Host);
EFI_STATUS ReadHomeAgent(HOST* Host, UINT8 Socket, UINT8 HomeAgent);
// EFI_NOT_READY for settings the translation does not handle.
EFI_STATUS CheckAddressMapConfiguration(const HOST* Host);
// The SAD, TAD and RIR tables, one console line per rule.
VOID DumpAddressMap(const HOST* Host);

// Translation.

EFI_STATUS BuildReverseMap(HOST* Host);
EFI_STATUS SystemToRank(const HOST* Host, UINT64 SystemAddress, UINT8* Socket, UINT8* HomeAgent,
                        UINT8* Channel, UINT8* Rank, UINT64* RankAddress);
EFI_STATUS SystemToChannel(const HOST* Host, UINT64 SystemAddress, UINT8 Socket, UINT8 HomeAgent,
                           UINT8* Channel, UINT64* ChannelAddress);
EFI_STATUS ChannelToRank(const HOST* Host, UINT64 ChannelAddress, UINT8 Socket, UINT8 HomeAgent,
                         UINT8 Channel, UINT8* Rank, UINT64* RankAddress);
// NO_SYSTEM_ADDRESS when there is no translation.
UINT64 RankToSystem(const HOST* Host, UINT8 Socket, UINT8 HomeAgent, UINT8 Channel, UINT8 Rank,
                    UINT64 RankAddress);
UINT64 RankToChannel(const HOST* Host, UINT8 Socket, UINT8 HomeAgent, UINT8 Channel, UINT8 Rank,
                     UINT64 RankAddress);
UINT64 ChannelToSystem(const HOST* Host, UINT8 Socket, UINT8 HomeAgent, UINT8 Channel,
                       UINT64 ChannelAddress);
// EFI_SUCCESS when the first and last byte of every rank in the reverse map translate back to
// themselves, else EFI_NOT_READY.
EFI_STATUS VerifyRankRoundTrip(const HOST* Host);
