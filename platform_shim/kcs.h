// The system side of an IPMI KCS (keyboard controller style) interface: a data register and a
// status/command register in I/O space, driven by the write, read and error-exit phases of the
// KCS state machine. Every wait is bounded.
#pragma once

#include "uefi/base.h"

// Status register bits.
#define KCS_STATUS_OBF 0x01U
#define KCS_STATUS_IBF 0x02U
#define KCS_STATE(Status) ((Status) >> 6)
#define KCS_STATE_IDLE 0U
#define KCS_STATE_READ 1U
#define KCS_STATE_WRITE 2U
#define KCS_STATE_ERROR 3U

// Control codes (written to the command register, READ to the data register).
#define KCS_GET_STATUS_ABORT 0x60U
#define KCS_WRITE_START 0x61U
#define KCS_WRITE_END 0x62U
#define KCS_READ 0x68U

// The largest message either way: NetFn/LUN, command, completion code and data.
#define KCS_MAX_MESSAGE 272U

struct KCS_INTERFACE {
  UINT16 DataPort;    // the status/command register is the next port
  UINT32 ByteWaitUs;  // bound on each handshake within a message
  UINT32 ReplyWaitUs; // bound on the BMC's first response byte
  // Waits between polls (boot services' Stall in firmware).
  EFI_STATUS(EFIAPI* Stall)(UINTN Microseconds);
  // What the last transfer learnt, for the driver's messages.
  UINT8 LastErrorCode; // status code the BMC gave in an error exit, 0xFF when none was read
  UINT32 Aborts;       // error exits done since start-up
  UINT32 StaleAnswers; // answers dropped because they carried another request's header
};

// One request (NetFn << 2 | LUN, command, data) and its response (the same header with
// NetFn + 1, the command, the completion code and data). Errors:
//   EFI_NO_RESPONSE      the BMC did not start its answer within ReplyWaitUs;
//   EFI_TIMEOUT          a handshake within the message exceeded ByteWaitUs;
//   EFI_DEVICE_ERROR     the interface was in a state the phase does not allow;
//   EFI_BUFFER_TOO_SMALL the answer was longer than ResponseCapacity (the rest is discarded);
//   EFI_INVALID_PARAMETER a request shorter than two bytes or longer than KCS_MAX_MESSAGE.
// After any error the interface is brought back to idle with the error-exit sequence, so the
// next transfer starts clean; a transfer that finds the interface outside the idle state (an
// answer that came after its transfer gave up) does the error exit before it writes.
EFI_STATUS KcsTransfer(KCS_INTERFACE* Kcs, const UINT8* Request, UINTN RequestSize, UINT8* Response,
                       UINTN ResponseCapacity, UINTN* ResponseSize);

// SendIpmiCommand's semantics over KcsTransfer: the response must carry NetFn + 1 and the same
// command; an answer with another header (a late answer to an earlier request) is dropped and the
// request sent once more, and a second such answer is EFI_PROTOCOL_ERROR. A non-zero completion
// code is EFI_DEVICE_ERROR; on success
// ResponseData receives the bytes after the completion code, at most *ResponseDataSize of them
// (more is EFI_BUFFER_TOO_SMALL with the bytes that fit stored).
EFI_STATUS KcsSendIpmiCommand(KCS_INTERFACE* Kcs, UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                              const UINT8* CommandData, UINT8 CommandDataSize, UINT8* ResponseData,
                              UINT8* ResponseDataSize, UINT8* CompletionCode);
