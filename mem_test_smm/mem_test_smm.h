// MemTestSmm: the SMM memory-test service. A client outside SMM fills the mailbox (a Host
// address-map record, a copy of the memory map and a log buffer), sets a command and raises
// software SMI 0x88; the handler tests every populated DIMM rank and appends records to the log.
//
// The handler follows pointers that ring-0 code outside SMM hands it, so every one of them is
// checked against the SMRAM ranges before use (see ValidateRequest).
#pragma once

#include "mem_rule_check/address_map.h"
#include "uefi/smm.h"

#define MEM_TEST_SW_SMI_VALUE 0x88
#define MEM_TEST_MAILBOX_REVISION 2

#define MEM_TEST_COMMAND_RANK_DATA 1
#define MEM_TEST_COMMAND_ADDRESS_LINES 2
#define MEM_TEST_COMMAND_LOCK 255

// Bounds on what one SMI may be asked to do.
#define MEM_TEST_MIN_DESCRIPTOR_SIZE 40 // sizeof(EFI_MEMORY_DESCRIPTOR)
#define MEM_TEST_MAX_DESCRIPTOR_SIZE 4096
#define MEM_TEST_MAX_DESCRIPTORS 16384
// Rank data test: candidate addresses tried per rank, from the rank's top down in 1 MiB steps.
#define MEM_TEST_MAX_CANDIDATES 4096
// Translations plus memory-map descriptors examined in one SMI; past it the command stops with
// EFI_TIMEOUT and keeps the records it appended.
#define MEM_TEST_WORK_BUDGET (16ULL * 1024 * 1024)

#pragma pack(push, 1)

struct MEM_TEST_LIST_ENTRY {
  UINT64 ForwardLink;
  UINT64 BackLink;
};

struct MEM_TEST_MAILBOX {
  UINT32 Revision;
  UINT8 Command;
  UINT64 Result;
  UINT8 Locked;
  UINT64 MemoryMap;
  UINT64 DescriptorSize;
  UINT64 DescriptorCount;
  UINT8 Reserved26;
  UINT64 Host;
  MEM_TEST_LIST_ENTRY LogHead;
  UINT64 LogBuffer;
  UINT32 LogBufferSize;
  UINT32 LogBufferUsed;
};

struct RANK_TEST_RECORD {
  UINT8 Type; // 0
  UINT32 Length;
  UINT8 Socket;
  UINT8 HomeAgent;
  UINT8 Channel;
  UINT8 Rank;
  UINT64 RankBytes;
  UINT8 Phase;
  UINT8 Misaligned;
  UINT64 Address;
  UINT64 ErrorBits;
};

struct ADDRESS_LINE_RECORD {
  UINT8 Type; // 1
  UINT32 Length;
  UINT8 Socket;
  UINT8 HomeAgent;
  UINT8 Channel;
  UINT8 Rank;
  UINT64 RankBytes;
  UINT8 Direction;
  UINT8 BitsTested;
  UINT8 Resolved;
  UINT64 Candidates;
  UINT64 StuckBits;
  UINT64 PairMatrix[64]; // only when Resolved is 0
};

#pragma pack(pop)

static_assert(sizeof(MEM_TEST_MAILBOX) == 0x4F, "the mailbox is 79 bytes");
static_assert(offsetof(MEM_TEST_MAILBOX, Command) == 0x04 &&
                  offsetof(MEM_TEST_MAILBOX, Result) == 0x05 &&
                  offsetof(MEM_TEST_MAILBOX, Locked) == 0x0D &&
                  offsetof(MEM_TEST_MAILBOX, MemoryMap) == 0x0E &&
                  offsetof(MEM_TEST_MAILBOX, DescriptorSize) == 0x16 &&
                  offsetof(MEM_TEST_MAILBOX, DescriptorCount) == 0x1E &&
                  offsetof(MEM_TEST_MAILBOX, Host) == 0x27 &&
                  offsetof(MEM_TEST_MAILBOX, LogHead) == 0x2F &&
                  offsetof(MEM_TEST_MAILBOX, LogBuffer) == 0x3F &&
                  offsetof(MEM_TEST_MAILBOX, LogBufferSize) == 0x47 &&
                  offsetof(MEM_TEST_MAILBOX, LogBufferUsed) == 0x4B,
              "mailbox fields");
static_assert(sizeof(RANK_TEST_RECORD) == 35, "RankTestRecord is 35 bytes");
static_assert(offsetof(RANK_TEST_RECORD, RankBytes) == 0x09 &&
                  offsetof(RANK_TEST_RECORD, Phase) == 0x11 &&
                  offsetof(RANK_TEST_RECORD, Misaligned) == 0x12 &&
                  offsetof(RANK_TEST_RECORD, Address) == 0x13 &&
                  offsetof(RANK_TEST_RECORD, ErrorBits) == 0x1B,
              "RankTestRecord fields");
static_assert(sizeof(ADDRESS_LINE_RECORD) == 548, "AddressLineRecord with its matrix");
static_assert(offsetof(ADDRESS_LINE_RECORD, Direction) == 0x11 &&
                  offsetof(ADDRESS_LINE_RECORD, BitsTested) == 0x12 &&
                  offsetof(ADDRESS_LINE_RECORD, Resolved) == 0x13 &&
                  offsetof(ADDRESS_LINE_RECORD, Candidates) == 0x14 &&
                  offsetof(ADDRESS_LINE_RECORD, StuckBits) == 0x1C &&
                  offsetof(ADDRESS_LINE_RECORD, PairMatrix) == 0x24,
              "AddressLineRecord fields");
#define ADDRESS_LINE_RECORD_SHORT 36

// One command's run: the request as copied into SMRAM at the start of the SMI (the handler never
// reads the mailbox twice), and the log state the run keeps itself.
struct MEM_TEST_RUN {
  MEM_TEST_MAILBOX Request;
  MEM_TEST_MAILBOX* Mailbox; // the shared mailbox, written only where results go
  const HOST* Host;
  UINT64 LogTail; // the entry the next one is linked after (LogHead when the log is empty)
  UINT32 LogUsed;
  UINT64 Work; // translations and descriptors examined so far
  BOOLEAN OutOfWork;
};

// Driver state (the image lives in SMRAM): the mailbox and the lock, which only a reset clears.
extern MEM_TEST_MAILBOX* gMailbox;
extern BOOLEAN gLocked;

EFI_STATUS EFIAPI MemTestSmiHandler(EFI_HANDLE DispatchHandle, const VOID* Context,
                                    VOID* CommBuffer, UINTN* CommBufferSize);
// EFI_SUCCESS when every pointer and range the request names may be used; otherwise the status
// the command reports (EFI_ACCESS_DENIED: a range touches SMRAM or wraps; EFI_INVALID_PARAMETER:
// a missing record, a size or count out of bounds, a log list that does not end in the log).
EFI_STATUS ValidateRequest(const MEM_TEST_RUN* Run);

// The system address of a rank address when it may be tested, else all ones.
UINT64 RankToTestable(MEM_TEST_RUN* Run, UINT8 Socket, UINT8 HomeAgent, UINT8 Channel, UINT8 Rank,
                      UINT64 RankAddress);
EFI_STATUS AppendLog(MEM_TEST_RUN* Run, const VOID* Record, UINT32 Length);
EFI_STATUS RankDataTest(MEM_TEST_RUN* Run);
EFI_STATUS AddressLineTest(MEM_TEST_RUN* Run, UINT8 Socket, UINT8 HomeAgent, UINT8 Channel,
                           UINT8 Rank, UINT64 RankBytes, UINT8 Direction);
EFI_STATUS AddressLineTestAllRanks(MEM_TEST_RUN* Run);
