// The host's end of the external-BMC stream, as QEMU's ipmi-bmc-extern device speaks it: the
// simulator boots against a BMC process through it instead of its in-process BMC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/bmc/bmc_service.h"
#include "sim/bmc_kcs/extern_framing.h"

namespace sim {

class ExternBmcClient {
public:
  // Connects to "127.0.0.1:PORT" (a `vyrsim bmc --listen` process) and announces protocol
  // version 1; throws when nothing listens there.
  explicit ExternBmcClient(const std::string& HostPort);
  ~ExternBmcClient();
  ExternBmcClient(const ExternBmcClient&) = delete;
  ExternBmcClient& operator=(const ExternBmcClient&) = delete;

  // One request and its answer. An answer that does not come within TimeoutMs, or a closed
  // connection, is "not answered", as a silent BMC is over KCS.
  BmcReply Send(uint8_t NetFn, uint8_t Lun, uint8_t Cmd, const std::vector<uint8_t>& Data,
                int TimeoutMs = 5000);

private:
  int Fd_ = -1;
  uint8_t Seq_ = 0;
  ExternDecoder Decoder_;
  std::optional<ExternRequest> Answer_;
};

} // namespace sim
