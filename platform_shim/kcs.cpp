#include "platform_shim/kcs.h"

#include "common/hw_access.h"

// Polls without a pause first (an emulated interface usually answers at once), then pauses this
// long between polls.
static constexpr UINT32 kFastPolls = 32;
static constexpr UINT32 kPollStepUs = 10;
// Error exits tried before the interface is given up for this transfer.
static constexpr UINT32 kErrorExitTries = 3;
// Transfers of one request when the answers carry another request's header.
static constexpr UINT32 kStaleAnswerTries = 2;

static UINT8 Status(const KCS_INTERFACE* Kcs) {
  return IoRead8(Kcs->DataPort + 1);
}

// Waits until (status & Mask) == Value, at most BoundUs. Returns the last status read in *Last.
static BOOLEAN WaitStatus(KCS_INTERFACE* Kcs, UINT8 Mask, UINT8 Value, UINT32 BoundUs,
                          UINT8* Last) {
  UINT32 Waited = 0;
  for (UINT32 Poll = 0;; Poll++) {
    const UINT8 S = Status(Kcs);
    *Last = S;
    if ((S & Mask) == Value) {
      return TRUE;
    }
    if (Poll < kFastPolls) {
      continue;
    }
    if (Waited >= BoundUs) {
      return FALSE;
    }
    Kcs->Stall(kPollStepUs);
    Waited += kPollStepUs;
  }
}

static VOID ClearObf(KCS_INTERFACE* Kcs) {
  if (Status(Kcs) & KCS_STATUS_OBF) {
    (void)IoRead8(Kcs->DataPort);
  }
}

// The error exit: abort what the BMC is doing, read its status code, and leave it idle.
static BOOLEAN ErrorExit(KCS_INTERFACE* Kcs) {
  Kcs->Aborts++;
  Kcs->LastErrorCode = 0xFF;
  UINT8 S = 0;
  for (UINT32 Try = 0; Try < kErrorExitTries; Try++) {
    if (!WaitStatus(Kcs, KCS_STATUS_IBF, 0, Kcs->ByteWaitUs, &S)) {
      continue;
    }
    IoWrite8(Kcs->DataPort + 1, KCS_GET_STATUS_ABORT);
    if (!WaitStatus(Kcs, KCS_STATUS_IBF, 0, Kcs->ByteWaitUs, &S)) {
      continue;
    }
    ClearObf(Kcs);
    IoWrite8(Kcs->DataPort, 0x00);
    if (!WaitStatus(Kcs, KCS_STATUS_IBF, 0, Kcs->ByteWaitUs, &S)) {
      continue;
    }
    if (KCS_STATE(S) != KCS_STATE_READ) {
      continue;
    }
    if (!WaitStatus(Kcs, KCS_STATUS_OBF, KCS_STATUS_OBF, Kcs->ByteWaitUs, &S)) {
      continue;
    }
    Kcs->LastErrorCode = IoRead8(Kcs->DataPort);
    IoWrite8(Kcs->DataPort, KCS_READ);
    if (!WaitStatus(Kcs, KCS_STATUS_IBF, 0, Kcs->ByteWaitUs, &S)) {
      continue;
    }
    if (KCS_STATE(S) != KCS_STATE_IDLE) {
      continue;
    }
    if (WaitStatus(Kcs, KCS_STATUS_OBF, KCS_STATUS_OBF, Kcs->ByteWaitUs, &S)) {
      (void)IoRead8(Kcs->DataPort);
    }
    return TRUE;
  }
  return FALSE;
}

// One byte of the write phase: after it the interface must still be in the write state.
static EFI_STATUS WriteStep(KCS_INTERFACE* Kcs, UINT16 Port, UINT8 Value) {
  UINT8 S = 0;
  IoWrite8(Port, Value);
  if (!WaitStatus(Kcs, KCS_STATUS_IBF, 0, Kcs->ByteWaitUs, &S)) {
    return EFI_TIMEOUT;
  }
  if (KCS_STATE(S) != KCS_STATE_WRITE) {
    return EFI_DEVICE_ERROR;
  }
  ClearObf(Kcs);
  return EFI_SUCCESS;
}

static EFI_STATUS WritePhase(KCS_INTERFACE* Kcs, const UINT8* Request, UINTN Size) {
  UINT8 S = 0;
  if (!WaitStatus(Kcs, KCS_STATUS_IBF, 0, Kcs->ByteWaitUs, &S)) {
    return EFI_TIMEOUT;
  }
  // Between transfers the interface is idle. An answer that came after its transfer had given up
  // on it (QEMU's KCS device delivers its own timeout answer late when the guest aborted first)
  // leaves it in the read state: the error exit clears it before the request goes out.
  if (KCS_STATE(S) != KCS_STATE_IDLE && !ErrorExit(Kcs)) {
    return EFI_DEVICE_ERROR;
  }
  ClearObf(Kcs);
  EFI_STATUS Status = WriteStep(Kcs, Kcs->DataPort + 1, KCS_WRITE_START);
  for (UINTN I = 0; I + 1 < Size && !EFI_ERROR(Status); I++) {
    Status = WriteStep(Kcs, Kcs->DataPort, Request[I]);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteStep(Kcs, Kcs->DataPort + 1, KCS_WRITE_END);
  }
  if (!EFI_ERROR(Status)) {
    IoWrite8(Kcs->DataPort, Request[Size - 1]);
  }
  return Status;
}

static EFI_STATUS ReadPhase(KCS_INTERFACE* Kcs, UINT8* Response, UINTN Capacity, UINTN* Stored) {
  UINTN Count = 0;
  BOOLEAN Overflow = FALSE;
  UINT8 S = 0;
  // The BMC works on the request between the last byte and the first byte of the answer.
  UINT32 Bound = Kcs->ReplyWaitUs;
  for (;;) {
    if (!WaitStatus(Kcs, KCS_STATUS_IBF, 0, Bound, &S)) {
      return Count == 0 ? EFI_NO_RESPONSE : EFI_TIMEOUT;
    }
    const UINT8 State = KCS_STATE(S);
    if (State != KCS_STATE_READ && State != KCS_STATE_IDLE) {
      // Still in the write state: the BMC has not taken the last byte up.
      if (State == KCS_STATE_WRITE && Count == 0) {
        if (!WaitStatus(Kcs, 0xC0, KCS_STATE_READ << 6, Bound, &S)) {
          return EFI_NO_RESPONSE;
        }
        continue;
      }
      return EFI_DEVICE_ERROR;
    }
    if (!WaitStatus(Kcs, KCS_STATUS_OBF, KCS_STATUS_OBF, Bound, &S)) {
      return Count == 0 ? EFI_NO_RESPONSE : EFI_TIMEOUT;
    }
    const UINT8 Byte = IoRead8(Kcs->DataPort);
    if (State == KCS_STATE_IDLE) {
      break; // the dummy byte that ends the read phase
    }
    if (Count < Capacity) {
      Response[Count++] = Byte;
    } else {
      Overflow = TRUE;
    }
    IoWrite8(Kcs->DataPort, KCS_READ);
    Bound = Kcs->ByteWaitUs;
  }
  *Stored = Count;
  return Overflow ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS KcsTransfer(KCS_INTERFACE* Kcs, const UINT8* Request, UINTN RequestSize, UINT8* Response,
                       UINTN ResponseCapacity, UINTN* ResponseSize) {
  *ResponseSize = 0;
  if (Request == nullptr || RequestSize < 2 || RequestSize > KCS_MAX_MESSAGE ||
      (Response == nullptr && ResponseCapacity != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = WritePhase(Kcs, Request, RequestSize);
  if (!EFI_ERROR(Status)) {
    Status = ReadPhase(Kcs, Response, ResponseCapacity, ResponseSize);
  }
  if (EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL) {
    *ResponseSize = 0;
    ErrorExit(Kcs);
  }
  return Status;
}

EFI_STATUS KcsSendIpmiCommand(KCS_INTERFACE* Kcs, UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                              const UINT8* CommandData, UINT8 CommandDataSize, UINT8* ResponseData,
                              UINT8* ResponseDataSize, UINT8* CompletionCode) {
  *CompletionCode = 0xFF;
  if ((CommandData == nullptr && CommandDataSize != 0) || ResponseDataSize == nullptr ||
      (ResponseData == nullptr && *ResponseDataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // Any 8-bit data size fits with the two header bytes.
  static_assert(KCS_MAX_MESSAGE >= 2 + 255, "request buffer");
  UINT8 Message[KCS_MAX_MESSAGE];
  Message[0] = static_cast<UINT8>((NetFunction << 2) | (Lun & 3));
  Message[1] = Command;
  for (UINTN I = 0; I < CommandDataSize; I++) {
    Message[2 + I] = CommandData[I];
  }
  const UINT8 Capacity = *ResponseDataSize;
  *ResponseDataSize = 0;
  UINT8 Answer[KCS_MAX_MESSAGE];
  UINTN Size = 0;
  // An answer whose header is not this request's belongs to an earlier request whose transfer
  // gave up on it: it is dropped and the request sent once more (no more: a BMC that always
  // answers so is a protocol error).
  BOOLEAN Matches = FALSE;
  for (UINT32 Try = 0; Try < kStaleAnswerTries && !Matches; Try++) {
    const EFI_STATUS Status =
        KcsTransfer(Kcs, Message, 2U + CommandDataSize, Answer, sizeof(Answer), &Size);
    if (EFI_ERROR(Status)) {
      return Status == EFI_BUFFER_TOO_SMALL ? EFI_PROTOCOL_ERROR : Status;
    }
    Matches = Size >= 3 && (Answer[0] >> 2) == ((NetFunction | 1U) & 0x3F) && Answer[1] == Command;
    if (!Matches) {
      Kcs->StaleAnswers++;
    }
  }
  if (!Matches) {
    return EFI_PROTOCOL_ERROR;
  }
  *CompletionCode = Answer[2];
  if (Answer[2] != 0) {
    return EFI_DEVICE_ERROR;
  }
  const UINTN DataSize = Size - 3;
  const UINTN Stored = DataSize < Capacity ? DataSize : Capacity;
  for (UINTN I = 0; I < Stored; I++) {
    ResponseData[I] = Answer[3 + I];
  }
  *ResponseDataSize = static_cast<UINT8>(Stored);
  return DataSize > Capacity ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
