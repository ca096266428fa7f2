// The software-SMI handler: the lock, the one copy of the mailbox, the checks of every pointer it
// names, and the log.
#include "common/memory.h"
#include "common/smm_pool.h"
#include "mem_test_smm/mem_test_smm.h"

static UINT64 LogHeadAddress() {
  return reinterpret_cast<UINTN>(gMailbox) + offsetof(MEM_TEST_MAILBOX, LogHead);
}

// True when [A, A + LengthA) and [B, B + LengthB) share a byte (neither wraps; checked before).
static BOOLEAN Overlap(UINT64 A, UINT64 LengthA, UINT64 B, UINT64 LengthB) {
  return LengthA != 0 && LengthB != 0 && A < B + LengthB && B < A + LengthA;
}

EFI_STATUS ValidateRequest(const MEM_TEST_RUN* Run) {
  const MEM_TEST_MAILBOX& R = Run->Request;
  const UINT64 MailboxAddress = reinterpret_cast<UINTN>(gMailbox);

  if (R.Host == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (OverlapsSmram(R.Host, sizeof(HOST))) {
    return EFI_ACCESS_DENIED;
  }

  if (R.DescriptorCount > MEM_TEST_MAX_DESCRIPTORS) {
    return EFI_INVALID_PARAMETER;
  }
  if (R.DescriptorCount != 0) {
    if (R.MemoryMap == 0 || R.DescriptorSize < MEM_TEST_MIN_DESCRIPTOR_SIZE ||
        R.DescriptorSize > MEM_TEST_MAX_DESCRIPTOR_SIZE) {
      return EFI_INVALID_PARAMETER;
    }
    // Both factors are bounded above, so the product cannot overflow.
    if (OverlapsSmram(R.MemoryMap, R.DescriptorSize * R.DescriptorCount)) {
      return EFI_ACCESS_DENIED;
    }
  }

  if (R.LogBuffer != 0) {
    if (OverlapsSmram(R.LogBuffer, R.LogBufferSize)) {
      return EFI_ACCESS_DENIED;
    }
    // Entries written over the mailbox would rewrite the request and the list head.
    if (Overlap(R.LogBuffer, R.LogBufferSize, MailboxAddress, sizeof(MEM_TEST_MAILBOX))) {
      return EFI_INVALID_PARAMETER;
    }
    // The driver writes through the list's tail: it must be the head itself or an entry inside
    // the part of the log already used.
    const UINT64 Tail = R.LogHead.BackLink;
    if (OverlapsSmram(Tail, sizeof(MEM_TEST_LIST_ENTRY))) {
      return EFI_ACCESS_DENIED;
    }
    if (Tail != LogHeadAddress()) {
      const BOOLEAN InLog = R.LogBufferUsed <= R.LogBufferSize &&
                            R.LogBufferUsed >= sizeof(MEM_TEST_LIST_ENTRY) && Tail >= R.LogBuffer &&
                            Tail - R.LogBuffer <= R.LogBufferUsed - sizeof(MEM_TEST_LIST_ENTRY);
      if (!InLog) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS AppendLog(MEM_TEST_RUN* Run, const VOID* Record, UINT32 Length) {
  const UINT32 Size = Run->Request.LogBufferSize;
  const UINT32 Used = Run->LogUsed;
  if (Run->Request.LogBuffer == 0 || Size == 0 || Used >= Size ||
      Size - Used < static_cast<UINT64>(Length) + 16) {
    return EFI_BUFFER_TOO_SMALL;
  }
  const UINT64 Entry = Run->Request.LogBuffer + Used;
  const UINT64 Head = LogHeadAddress();
  // Entries follow 35-, 36- and 548-byte records, so links are stored byte-wise.
  MEM_TEST_LIST_ENTRY Link = {Head, Run->LogTail};
  CopyMem(reinterpret_cast<VOID*>(Entry + 16), Record, Length);
  CopyMem(reinterpret_cast<VOID*>(Entry), &Link, sizeof(Link));
  CopyMem(reinterpret_cast<VOID*>(Run->LogTail + offsetof(MEM_TEST_LIST_ENTRY, ForwardLink)),
          &Entry, sizeof(Entry));
  CopyMem(reinterpret_cast<VOID*>(Head + offsetof(MEM_TEST_LIST_ENTRY, BackLink)), &Entry,
          sizeof(Entry));
  Run->LogTail = Entry;
  Run->LogUsed = Used + Length + 16;
  Run->Mailbox->LogBufferUsed = Run->LogUsed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemTestSmiHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  if (gMailbox == nullptr) {
    return EFI_SUCCESS;
  }
  if (gLocked) {
    // The client can clear the mailbox's copy of the lock, not this one; show it the truth.
    gMailbox->Locked = 1;
    return EFI_SUCCESS;
  }

  MEM_TEST_RUN Run;
  ZeroMem(&Run, sizeof(Run));
  CopyMem(&Run.Request, gMailbox, sizeof(MEM_TEST_MAILBOX));
  Run.Mailbox = gMailbox;
  if (Run.Request.Locked != 0) {
    return EFI_SUCCESS;
  }

  switch (Run.Request.Command) {
  case MEM_TEST_COMMAND_LOCK:
    gLocked = TRUE;
    gMailbox->Locked = 1;
    return EFI_SUCCESS;
  case MEM_TEST_COMMAND_RANK_DATA:
  case MEM_TEST_COMMAND_ADDRESS_LINES:
    break;
  default:
    return EFI_SUCCESS;
  }

  EFI_STATUS Status = ValidateRequest(&Run);
  if (!EFI_ERROR(Status)) {
    Run.Host = reinterpret_cast<const HOST*>(Run.Request.Host);
    Run.LogTail = Run.Request.LogHead.BackLink;
    Run.LogUsed = Run.Request.LogBufferUsed;
    Status = Run.Request.Command == MEM_TEST_COMMAND_RANK_DATA ? RankDataTest(&Run)
                                                               : AddressLineTestAllRanks(&Run);
    if (Run.OutOfWork) {
      Status = EFI_TIMEOUT;
    }
  }
  gMailbox->Result = Status;
  return EFI_SUCCESS;
}
