// The platform's IPMI transport protocol over the simulated BMC. It enforces what callers rely
// on: synchronous calls, no more response bytes stored than the caller's capacity, and an error
// status whenever the response is not usable.
#pragma once

#include <functional>
#include <string>

#include "sim/bmc/bmc.h"
#include "uefi/protocols.h"

namespace sim {

class IpmiTransport {
public:
  IpmiTransport(Bmc& TheBmc, std::function<std::string()> CurrentModule);
  EFI_IPMI_TRANSPORT* Interface() { return &Interface_; }
  EFI_STATUS Send(UINT8 NetFunction, UINT8 Lun, UINT8 Command, const UINT8* CommandData,
                  UINT8 CommandDataSize, UINT8* ResponseData, UINT8* ResponseDataSize);

  // Simulated time one exchange takes, and how long the transport waits for a silent BMC.
  static constexpr uint64_t kExchangeMicroseconds = 250;
  static constexpr uint64_t kTimeoutMicroseconds = 1000000;

private:
  EFI_IPMI_TRANSPORT Interface_{}; // first member: This points at the transport
  Bmc& Bmc_;
  std::function<std::string()> CurrentModule_;
};

} // namespace sim
