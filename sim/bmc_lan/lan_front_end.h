// The LAN channel as one front end of the BMC process: its UDP socket joins the process's poll()
// loop, and session commands reach the BMC through the process's host, so they land in the
// same transcript as the host's own exchanges.
#pragma once

#include <memory>

#include "sim/bmc_lan/udp_listener.h"
#include "sim/bmc_process/bmc_server.h"

namespace sim::lan {

class LanFrontEnd : public BmcFrontEnd {
public:
  // Address: "127.0.0.1:PORT" (port 0 picks a free one).
  LanFrontEnd(BmcHost& Host, LanConfig Config, const std::string& Address);

  uint16_t Port() const { return Listener_->Port(); }
  void Watch(std::vector<pollfd>& Fds) override;
  void Ready(const pollfd& Fd) override;

private:
  LanServer Server_;
  std::unique_ptr<UdpListener> Listener_;
};

} // namespace sim::lan
