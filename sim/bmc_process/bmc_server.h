// The BMC as a process: one BMC state, reached by the host through one or more front ends (the
// KCS interface of QEMU's external-BMC device, IPMI over LAN, ...), all served by one poll()
// loop on one thread.
#pragma once

#include <csignal>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>

#include "sim/bmc/bmc.h"
#include "sim/core/log.h"

namespace sim {

// What every front end shares: the BMC, its transcript and the event log. Time in the log and
// the transcript is wall time since the process started; a boot starts when the host reports
// the working power state (S0) again, and the BMC then drops what lasts one boot only.
class BmcHost {
public:
  // Transcript may be null; each exchange is appended and flushed as it happens.
  BmcHost(Bmc& TheBmc, Clock& TheClock, Log& TheLog, std::ostream* Transcript);

  // One request from the host, arrived through the front end named Via. The answer to send, or
  // nothing when the BMC stays silent (a "no_answer" fault).
  // From names the channel: an operator's LAN session is not the host, and does not start boots.
  std::optional<BmcReply> Exchange(const std::string& Via, uint8_t NetFn, uint8_t Lun, uint8_t Cmd,
                                   const std::vector<uint8_t>& Request,
                                   BmcChannel From = BmcChannel::System);
  // A line in the event log (connections, control messages, bad input).
  void Event(const std::string& Source, const std::string& Text);

  Bmc& TheBmc;

private:
  void Tick();
  Clock& Clock_;
  Log& Log_;
  std::ostream* Transcript_;
  std::chrono::steady_clock::time_point Start_;
  bool PoweredOn_ = false;
};

// One way into the BMC. The server asks each front end for the descriptors it waits on and
// hands back what poll() reported for them.
class BmcFrontEnd {
public:
  virtual ~BmcFrontEnd() = default;
  // Appends the descriptors to wait on, with the events wanted (POLLIN, POLLOUT).
  virtual void Watch(std::vector<pollfd>& Fds) = 0;
  // Called for each of its descriptors for which poll() reported something.
  virtual void Ready(const pollfd& Fd) = 0;
};

class BmcServer {
public:
  void Add(std::unique_ptr<BmcFrontEnd> FrontEnd);
  // One wait of at most TimeoutMs and the handling of what it reported. False when poll()
  // failed for another reason than a signal.
  bool Step(int TimeoutMs);
  // Serves until *Stop becomes non-zero (set by a signal handler).
  void Run(const volatile std::sig_atomic_t* Stop);

private:
  std::vector<std::unique_ptr<BmcFrontEnd>> FrontEnds_;
};

// A listening TCP socket on a loopback address ("127.0.0.1:PORT", port 0 for a free one).
// Throws std::runtime_error for an address that is not loopback or cannot be bound; BoundPort
// receives the port.
int ListenLoopback(const std::string& HostPort, uint16_t& BoundPort);
// "127.0.0.1:PORT" as a socket address; throws for anything but a loopback address and a port.
sockaddr_in LoopbackAddress(const std::string& HostPort);

} // namespace sim
