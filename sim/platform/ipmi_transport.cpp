/*
 * Adapts the EFI IPMI transport interface to the simulated BMC. SendEntry recovers the
 * IpmiTransport from the interface's TransportContext and calls Send. Send validates the buffers,
 * asks the BMC for a reply and advances the BMC's clock by either the exchange time or the
 * timeout. It then copies at most the caller's capacity and records the exchange with its decoded
 * meaning and status.
 */
#include "sim/platform/ipmi_transport.h"

#include <algorithm>
#include <cstring>

#include "common/status_name.h"

namespace sim {

static EFI_STATUS EFIAPI SendEntry(EFI_IPMI_TRANSPORT* This, UINT8 NetFunction, UINT8 Lun,
                                   UINT8 Command, const UINT8* CommandData, UINT8 CommandDataSize,
                                   UINT8* ResponseData, UINT8* ResponseDataSize) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<IpmiTransport*>(This->TransportContext)
      ->Send(NetFunction, Lun, Command, CommandData, CommandDataSize, ResponseData,
             ResponseDataSize);
}

IpmiTransport::IpmiTransport(Bmc& B, std::function<std::string()> Current)
    : Bmc_(B), CurrentModule_(std::move(Current)) {
  Interface_.Revision = 1;
  Interface_.TransportContext = this;
  Interface_.SendIpmiCommand = SendEntry;
}

EFI_STATUS IpmiTransport::Send(UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                               const UINT8* CommandData, UINT8 CommandDataSize, UINT8* ResponseData,
                               UINT8* ResponseDataSize) {
  // A null buffer is allowed only with a zero size; ResponseDataSize is both the capacity going in
  // and the stored length coming out.
  if ((CommandData == nullptr && CommandDataSize != 0) || ResponseDataSize == nullptr ||
      (ResponseData == nullptr && *ResponseDataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> Request(CommandData, CommandData + CommandDataSize);
  // Capacity is kept before *ResponseDataSize is reset to 0, and 0 is what the caller sees when
  // the BMC is silent or returns a non-zero completion code.
  const UINT8 Capacity = *ResponseDataSize;
  BmcExchange Exchange;
  Exchange.Time = Bmc_.TheClock.Stamp();
  Exchange.Module = CurrentModule_();
  Exchange.NetFn = NetFunction;
  Exchange.Lun = Lun;
  Exchange.Cmd = Command;
  Exchange.Request = Request;
  Exchange.Meaning = Bmc_.Decode(NetFunction, Command, Request);

  BmcReply Reply = Bmc_.Handle(NetFunction, Lun, Command, Request);
  EFI_STATUS Status;
  *ResponseDataSize = 0;
  if (!Reply.Answered) {
    Bmc_.TheClock.AdvanceMicroseconds(kTimeoutMicroseconds);
    Status = EFI_NO_RESPONSE;
    Exchange.AnswerMeaning = "no answer from the BMC";
  } else if (Reply.CompletionCode != 0) {
    Bmc_.TheClock.AdvanceMicroseconds(kExchangeMicroseconds);
    Status = EFI_DEVICE_ERROR;
    char T[48];
    std::snprintf(T, sizeof(T), "completion code 0x%02X", Reply.CompletionCode);
    Exchange.AnswerMeaning = T;
  } else {
    Bmc_.TheClock.AdvanceMicroseconds(kExchangeMicroseconds);
    // Never store more than the caller said it can take; an answer that does not fit is not
    // a usable answer.
    const size_t Stored = std::min<size_t>(Reply.Data.size(), Capacity);
    if (Stored != 0) {
      std::memcpy(ResponseData, Reply.Data.data(), Stored);
    }
    *ResponseDataSize = static_cast<UINT8>(Stored);
    Exchange.Response.assign(Reply.Data.begin(), Reply.Data.begin() + Stored);
    // A 20-byte answer into a capacity of 16, for example, stores 16 bytes, reports 16 and returns
    // EFI_BUFFER_TOO_SMALL.
    Status = Reply.Data.size() > Capacity ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
    if (Status != EFI_SUCCESS) {
      Exchange.AnswerMeaning = "answer of " + std::to_string(Reply.Data.size()) +
                               " bytes cut to the caller's " + std::to_string(Capacity);
    }
  }
  const CHAR8* Name = StatusName(Status);
  // When StatusName gives null for a status, the record says "status" instead.
  Exchange.Outcome = Name != nullptr ? Name : "status";
  Bmc_.Record(std::move(Exchange));
  return Status;
}

} // namespace sim
