// The LAN channel's UDP socket: binds a loopback address, and serves every datagram waiting on
// it through a LanServer. The socket is non-blocking, so a poll() loop that serves other front
// ends as well calls ServeReady whenever Fd() is readable.
#pragma once

#include <cstdint>
#include <string>

#include "sim/bmc_lan/lan_server.h"

namespace sim::lan {

class UdpListener {
public:
  // "127.0.0.1:623", or port 0 for any free port. Only loopback addresses are accepted.
  UdpListener(const std::string& Address, LanServer& Server);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  int Fd() const { return Fd_; }
  uint16_t Port() const { return Port_; }
  // Answers every datagram queued on the socket; returns how many were read.
  int ServeReady();

private:
  int Fd_ = -1;
  uint16_t Port_ = 0;
  LanServer& Server_;
};

} // namespace sim::lan
