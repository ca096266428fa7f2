/*
 * Puts a LanServer on the BMC process's poll loop. The server's requests go through the host's
 * Exchange on the LAN channel, and its notes are logged under "lan".
 */
#include "sim/bmc_lan/lan_front_end.h"

namespace sim::lan {

LanFrontEnd::LanFrontEnd(BmcHost& Host, LanConfig Config, const std::string& Address)
    : Server_(Host.TheBmc, std::move(Config)) {
  Server_.Dispatch = [&Host](const std::string& Who, const IpmiMessage& M) {
    return Host.Exchange(Who, M.NetFn, M.RsLun, M.Cmd, M.Data, BmcChannel::Lan);
  };
  Server_.Note = [&Host](const std::string& Line) { Host.Event("lan", Line); };
  // Built after both callbacks are set; Server_ is declared before Listener_, so it already exists
  // when the listener takes it.
  Listener_ = std::make_unique<UdpListener>(Address, Server_);
}

void LanFrontEnd::Watch(std::vector<pollfd>& Fds) {
  Fds.push_back(pollfd{Listener_->Fd(), POLLIN, 0});
}

void LanFrontEnd::Ready(const pollfd&) {
  Listener_->ServeReady();
}

} // namespace sim::lan
